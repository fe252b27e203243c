#include "TestDb.h"
#include "model/SingleStatement.h"

#include <QSqlQuery>
#include <QTest>

using quarn::model::runStatement;

namespace {

const QString kDb = QStringLiteral("tst_model_statement");

} // namespace

// Plan steps and data checks go through runStatement; what it sends is one statement or nothing.
class TestStatement : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstRowAsText();
    void severalStatementsRunNone_data();
    void severalStatementsRunNone();
    void messagesAsPeopleSeeThem();
    void driverTextRunsSeveral();

private:
    int canaryRows();
    QSqlDatabase m_db;
};

void TestStatement::initTestCase()
{
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh(kDb);
    QVERIFY(testdb::run(m_db, "CREATE TABLE canary (id integer); INSERT INTO canary VALUES (1), (2)"));
}

int TestStatement::canaryRows()
{
    QSqlQuery q(m_db);
    return q.exec("SELECT count(*) FROM canary") && q.next() ? q.value(0).toInt() : -1;
}

void TestStatement::firstRowAsText()
{
    QVariantList row;
    QString error;
    QVERIFY(runStatement(m_db, "SELECT 42, NULL, 'é;x', true FROM generate_series(1, 3)", &row, &error));
    QCOMPARE(row, (QVariantList{"42", QVariant(), QString("é;x"), "t"}));
    QVERIFY(runStatement(m_db, "SELECT 1 WHERE false", &row, &error));
    QCOMPARE(row, QVariantList());
    QCOMPARE(error, QString());
}

void TestStatement::severalStatementsRunNone_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("drop after a select") << "SELECT 1; DROP TABLE canary";
    QTest::newRow("commit then delete") << "SELECT 1; COMMIT; DELETE FROM canary";
    QTest::newRow("rollback then set role") << "SELECT 1; ROLLBACK; SET ROLE postgres; DELETE FROM canary";
    QTest::newRow("trailing statement after a comment") << "SELECT 1 /* x */; DELETE FROM canary";
}

// Inside a transaction, as in a probe or an apply: the rows inserted before stay in the
// transaction and go with its rollback; nothing of the text ran.
void TestStatement::severalStatementsRunNone()
{
    QFETCH(QString, sql);
    QVERIFY(m_db.transaction());
    QVERIFY(runStatement(m_db, "INSERT INTO canary VALUES (3)"));
    QString error;
    QVERIFY(!runStatement(m_db, sql, nullptr, &error));
    QCOMPARE(error, QString("cannot insert multiple commands into a prepared statement"));
    QVERIFY(m_db.rollback());
    QCOMPARE(canaryRows(), 2);
}

void TestStatement::messagesAsPeopleSeeThem()
{
    QString error;
    QVERIFY(!runStatement(m_db, "SELECT 1 / 0", nullptr, &error));
    QCOMPARE(error, QString("division by zero"));
    QVERIFY(!runStatement(m_db, "SELECT * FROM nowhere", nullptr, &error));
    QCOMPARE(error, QString("relation \"nowhere\" does not exist"));
    QVERIFY(!runStatement(m_db, QString("SELECT 1") + QChar(0) + "; DROP TABLE canary", nullptr, &error));
    QCOMPARE(error, QString("a statement cannot hold the character NUL"));
    QVERIFY(!runStatement(QSqlDatabase(), "SELECT 1", nullptr, &error));
    QCOMPARE(error, QString("the database connection is not open"));
    QCOMPARE(canaryRows(), 2);
}

// Why the steps go to libpq and not through QSqlQuery: Qt sends exec(text) in one piece, and
// prepare() as an SQL PREPARE in one piece too, and PostgreSQL runs every statement of either.
void TestStatement::driverTextRunsSeveral()
{
    QVERIFY(m_db.transaction());
    QSqlQuery q(m_db);
    QVERIFY(q.exec("SELECT 1; DELETE FROM canary"));
    QCOMPARE(canaryRows(), 0);
    QVERIFY(m_db.rollback());
    QCOMPARE(canaryRows(), 2);

    QVERIFY(m_db.transaction());
    QSqlQuery p(m_db);
    QVERIFY(p.prepare("SELECT 1; DELETE FROM canary"));
    QVERIFY(p.exec());
    QCOMPARE(canaryRows(), 0);
    QVERIFY(m_db.rollback());
    QCOMPARE(canaryRows(), 2);
}

QTEST_GUILESS_MAIN(TestStatement)
#include "tst_statement.moc"
