/*
 * Tests quarn::db's quoting and migration. The quoting rows need no database. The literal test
 * checks, under either standard_conforming_strings setting, that quoted text reads back unchanged
 * and cannot end the statement. The migration test runs migrate twice on a fresh database, then
 * checks the recorded migrations and the users table's rules for names.
 */
#include "TestDb.h"
#include "common/Db.h"

#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class TestDbCore : public QObject {
    Q_OBJECT
private slots:
    void quoting_data();
    void quoting();
    void literalsReadTheSameUnderEitherStringSetting_data();
    void literalsReadTheSameUnderEitherStringSetting();
    void migratesOnceAndKeepsCaseInsensitiveNames();
};

void TestDbCore::quoting_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("ident");
    QTest::newRow("plain") << "abc" << "'abc'" << "\"abc\"";
    QTest::newRow("empty") << "" << "''" << "\"\"";
    QTest::newRow("single quote doubled") << "O'Brien" << "'O''Brien'" << "\"O'Brien\"";
    QTest::newRow("double quote doubled") << "a\"b" << "'a\"b'" << "\"a\"\"b\"";
    // PostgreSQL text cannot hold NUL, so both forms drop it instead of quoting it.
    QTest::newRow("NUL dropped") << QString("a") + QChar(0) + "b" << "'ab'" << "\"ab\"";
    QTest::newRow("case kept") << "MixedCase" << "'MixedCase'" << "\"MixedCase\"";
    // With a backslash the literal switches to E'' syntax, doubling both the backslash and the
    // quote, so it reads the same under either string setting. The identifier form needs no such
    // change.
    QTest::newRow("backslash makes an escape string") << R"(a\'b)" << R"(E'a\\''b')" << R"("a\'b")";
}

void TestDbCore::quoting()
{
    QFETCH(QString, input);
    QFETCH(QString, literal);
    QFETCH(QString, ident);
    QCOMPARE(quarn::db::literal(input), literal);
    QCOMPARE(quarn::db::ident(input), ident);
}

void TestDbCore::literalsReadTheSameUnderEitherStringSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("standard strings") << "on";
    QTest::newRow("backslash escapes in plain strings") << "off";
}

void TestDbCore::literalsReadTheSameUnderEitherStringSetting()
{
    QUARN_REQUIRE_DB();
    QFETCH(QString, setting);
    QSqlDatabase db = testdb::fresh("tst_db_literals");
    // The SET stays in force for the SELECTs below because they run on the same connection. The
    // canary table lets each query prove that no injected DROP ran.
    QVERIFY(testdb::run(db, "CREATE TABLE canary (id integer); SET standard_conforming_strings = " + setting));
    // The samples are those whose meaning depends on the setting: a backslash before a quote, a
    // lone backslash, a trailing backslash and a doubled pair.
    for (const QString& text : {QString(R"(x\'; DROP TABLE canary; --)"), QString("\\"), QString(R"(C:\new\table\)"),
                                QString("it's"), QString(R"(\\'')")}) {
        QSqlQuery q(db);
        // to_regclass returns NULL once the table is gone, so a literal that broke out and dropped
        // canary fails the second check.
        QVERIFY2(q.exec("SELECT " + quarn::db::literal(text) + ", to_regclass('canary') IS NOT NULL") && q.next(),
                 qPrintable(text));
        QCOMPARE(q.value(0).toString(), text);
        QVERIFY(q.value(1).toBool());
    }
}

void TestDbCore::migratesOnceAndKeepsCaseInsensitiveNames()
{
    QUARN_REQUIRE_DB();
    testdb::fresh("tst_db").close();
    QTemporaryDir dir;
    // db::open takes settings, so writeConfig's file is read back through QSettings as INI.
    QSettings settings(testdb::writeConfig(dir.path(), "tst_db"), QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    QVERIFY(quarn::db::migrate());  // second run applies nothing and still succeeds

    QSqlQuery q;
    QVERIFY(q.exec("SELECT count(*) FROM quarn.schema_migrations"));
    QVERIFY(q.next());
    // The expected value of 1 has to match the number of migrations that migrate applies.
    QCOMPARE(q.value(0).toInt(), 1);
    QVERIFY(q.exec("INSERT INTO quarn.users (username, password_hash) VALUES ('Alice', 'x')"));
    // The second name differs from the first only in case and is refused, so names are unique
    // regardless of case. The third shows that a space is rejected.
    QVERIFY(!q.exec("INSERT INTO quarn.users (username, password_hash) VALUES ('alice', 'x')"));
    QVERIFY(!q.exec("INSERT INTO quarn.users (username, password_hash) VALUES ('bad name', 'x')"));
}

QTEST_GUILESS_MAIN(TestDbCore)
#include "tst_db.moc"
