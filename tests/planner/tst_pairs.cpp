#include "PlanChecks.h"
#include "TestDb.h"
#include "model/Compare.h"
#include "model/Introspect.h"
#include "model/planner/Diff.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

// Pairs of real schemas, one folder each under pairs/: a.sql and b.sql. The database made by
// a.sql is compared with the one made by b.sql, the plan applied, and compared again: nothing
// may be left to do, and both databases must dump the same schema.
using namespace quarn::model;
using planchecks::described;
using planchecks::warningTexts;

namespace {

const QString kPairs = QStringLiteral(QUARN_SOURCE_DIR "/tests/planner/pairs/");

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString serverBinaries(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec("SELECT setting FROM pg_config WHERE name = 'BINDIR'") && q.next() ? q.value(0).toString() : QString();
}

// A rule as the server prints it once it has read it again: a rule written by hand and the same
// rule set up from the text the server printed are stored in different words (casts around an IN
// list) that mean the same, and read again they print alike.
QString reprinted(QSqlDatabase db, const QString& table, const QString& item)
{
    static const QRegularExpression rule(QStringLiteral("^    CONSTRAINT (\\S+) (CHECK .*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = rule.match(item);
    if (!m.hasMatch())
        return item;
    db.transaction();
    QSqlQuery q(db);
    QString text = item;
    if (q.exec(QStringLiteral("CREATE TEMPORARY TABLE pairs_scratch (LIKE %1, CONSTRAINT pairs_rule %2)").arg(table, m.captured(2)))
        && q.exec("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conname = 'pairs_rule'") && q.next())
        text = "    CONSTRAINT " + m.captured(1) + " " + q.value(0).toString();
    q.finish();
    db.rollback();
    return text;
}

// One statement of a dump in a form where what the planner cannot choose does not show: the
// order of a table's columns (new columns go last), the words of its rules, and the lines a
// dump adds around its statements.
QString normalised(QSqlDatabase db, const QString& statement)
{
    QStringList lines = statement.split('\n');
    if (!lines.first().startsWith("CREATE TABLE ") || lines.size() < 3)
        return statement;
    const QString table = lines.first().section(' ', 2, 2);
    // An item ends with a comma outside parentheses; a rule printed over several lines is one item.
    QStringList inner;
    QString item;
    int depth = 0;
    for (const QString& line : lines.mid(1, lines.size() - 2)) {
        item += item.isEmpty() ? line : '\n' + line;
        depth += line.count('(') - line.count(')');
        if (depth == 0 && line.endsWith(',')) {
            item.chop(1);
            inner << item;
            item.clear();
        }
    }
    if (!item.isEmpty())
        inner << item;
    for (QString& entry : inner)
        entry = reprinted(db, table, entry);
    inner.sort();
    return lines.first() + '\n' + inner.join('\n') + '\n' + lines.last();
}

QStringList schemaDump(QSqlDatabase db, const QString& database, QString* error)
{
    QProcess dump;
    dump.start(serverBinaries(db) + "/pg_dump",
               {"--schema-only", "--no-owner", "--no-privileges", "-h", testdb::host(),
                "-p", QString::number(testdb::port()), "-U", testdb::superuser(), database});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0) {
        *error = QString::fromUtf8(dump.readAllStandardError());
        return {};
    }
    QStringList statements;
    QStringList kept;
    for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split('\n'))
        if (!line.startsWith("--") && !line.startsWith("SET ") && !line.startsWith("SELECT pg_catalog.set_config")
            && !line.startsWith("\\restrict") && !line.startsWith("\\unrestrict") && !line.trimmed().isEmpty())
            kept << line;
    QString current;
    for (const QString& line : std::as_const(kept)) {
        current += current.isEmpty() ? line : '\n' + line;
        if (line.endsWith(';')) {
            statements << normalised(db, current);
            current.clear();
        }
    }
    statements.sort();
    return statements;
}

} // namespace

class TestPairs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QUARN_REQUIRE_DB(); }
    void convergesOnce_data();
    void convergesOnce();
};

void TestPairs::convergesOnce_data()
{
    QTest::addColumn<QString>("folder");
    const QStringList cases = QDir(kPairs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QVERIFY(!cases.isEmpty());
    for (const QString& name : cases)
        QTest::newRow(qPrintable(name)) << kPairs + name;
}

void TestPairs::convergesOnce()
{
    QFETCH(QString, folder);
    QSqlDatabase a = testdb::fresh("tst_planner_pairs_a");
    QSqlDatabase b = testdb::fresh("tst_planner_pairs_b");
    QVERIFY(testdb::run(a, readFile(folder + "/a.sql")));
    QVERIFY(testdb::run(b, readFile(folder + "/b.sql")));
    QString error;
    const QJsonObject target = introspect(b, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject current = introspect(a, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const Plan plan = quarn::model::plan(a, current, mapOnto(target, current));
    QCOMPARE(plan.error, QString());
    QVERIFY2(!plan.blocked(), qPrintable(warningTexts(plan).join('\n')));
    QVERIFY2(planchecks::apply(a, plan, &error), qPrintable(error + "\n\n" + described(plan, true).join('\n')));

    const QJsonObject after = introspect(a, &error);
    const Plan again = quarn::model::plan(a, after, mapOnto(target, after));
    QCOMPARE(again.error, QString());
    QCOMPARE(described(again, true), QStringList());

    const QStringList dumpA = schemaDump(a, "tst_planner_pairs_a", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList dumpB = schemaDump(b, "tst_planner_pairs_b", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // What only one side has, so that a failure shows the statements that differ.
    QStringList onlyA;
    for (const QString& statement : dumpA)
        if (!dumpB.contains(statement))
            onlyA << statement;
    QStringList onlyB;
    for (const QString& statement : dumpB)
        if (!dumpA.contains(statement))
            onlyB << statement;
    QVERIFY2(onlyA.isEmpty() && onlyB.isEmpty(),
             qPrintable("only in the target:\n" + onlyB.join("\n") + "\n\nonly after the plan:\n" + onlyA.join("\n")));
}

QTEST_GUILESS_MAIN(TestPairs)
#include "tst_pairs.moc"
