#include "TestDb.h"
#include "TestServer.h"
#include "WebRequests.h"
#include "common/Db.h"
#include "web/App.h"

#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace testweb;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

// The stored expiry of a session, as the database has it.
QDateTime storedExpiry(const QByteArray& cookie)
{
    QSqlQuery q;
    q.prepare("SELECT expires_at FROM quarn.sessions WHERE token_hash = ?");
    q.addBindValue(quarn::tokenHash(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1))));
    return q.exec() && q.next() ? q.value(0).toDateTime().toUTC() : QDateTime();
}

// A second connection to the same database: another server process or an administrator's psql.
QSqlDatabase outsider()
{
    QSqlDatabase db = QSqlDatabase::contains("outsider")
        ? QSqlDatabase::database("outsider")
        : QSqlDatabase::cloneDatabase(
              QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false), "outsider");
    db.open();
    return db;
}

} // namespace

class TestSessions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void idleSessionsEnd();
    void renewalWrittenAtMostOnceAMinute();
    void endedElsewhereEndsAtOnce_data();
    void endedElsewhereEndsAtOnce();
    void rowGoneUnannouncedEndsAtTheNextRenewal();
    void connectionOpenedAgainForgetsWhatItMissed();
    void commandLinePasswordSignsOutOfARunningServer();

private:
    int status(const QByteArray& cookie) { return m_app->handle(get("/api/me", cookie)).status; }

    QTemporaryDir m_dir;
    QString m_config;
    QDateTime m_time;
    std::unique_ptr<quarn::App> m_app;
};

void TestSessions::initTestCase()
{
    QUARN_REQUIRE_DB();
    testdb::fresh("tst_web_sessions").close();
    m_config = testdb::writeConfig(m_dir.path(), "tst_web_sessions", {"web/secure_cookie=false"});
    QSettings settings(m_config, QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    QVERIFY(addSignIn("Alice", kPassword) > 0);
}

// Each test starts with a server fresh from its start: nothing in memory, the clock at now.
void TestSessions::init()
{
    m_time = QDateTime::currentDateTimeUtc();
    QSettings settings(m_config, QSettings::IniFormat);
    m_app = std::make_unique<quarn::App>(settings, [this] { return m_time; });
}

void TestSessions::idleSessionsEnd()
{
    const QByteArray cookie = signIn(*m_app, "Alice", kPassword);
    QCOMPARE(status(cookie), 200);
    m_time = m_time.addSecs(11 * 3600 + 59 * 60);
    QCOMPARE(status(cookie), 200);  // used within its hours: renewed
    m_time = m_time.addSecs(12 * 3600 + 1);
    QCOMPARE(status(cookie), 401);
    // The stored row agrees: a server started afresh refuses it too.
    init();
    m_time = m_time.addSecs(24 * 3600);
    QCOMPARE(status(cookie), 401);
}

void TestSessions::renewalWrittenAtMostOnceAMinute()
{
    const QByteArray cookie = signIn(*m_app, "Alice", kPassword);
    const QDateTime start = m_time;
    QCOMPARE(status(cookie), 200);
    QCOMPARE(storedExpiry(cookie), start.addSecs(12 * 3600));

    m_time = start.addSecs(30);
    QCOMPARE(status(cookie), 200);
    QCOMPARE(storedExpiry(cookie), start.addSecs(12 * 3600));
    // A use that was not written does not stretch the session: it ends with the stored expiry,
    // at most a minute before the last use's hours are over.
    m_time = start.addSecs(12 * 3600);
    QCOMPARE(status(cookie), 401);

    const QByteArray again = signIn(*m_app, "Alice", kPassword);
    QCOMPARE(status(again), 200);
    m_time = m_time.addSecs(60);
    QCOMPARE(status(again), 200);
    QCOMPARE(storedExpiry(again), m_time.addSecs(12 * 3600));
}

void TestSessions::endedElsewhereEndsAtOnce_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("one session deleted") << "DELETE FROM quarn.sessions WHERE token_hash = $1";
    QTest::newRow("all of the user's sessions deleted")
        << "DELETE FROM quarn.sessions WHERE user_id = (SELECT user_id FROM quarn.sessions WHERE token_hash = $1)";
    QTest::newRow("table emptied") << "TRUNCATE quarn.sessions";
}

void TestSessions::endedElsewhereEndsAtOnce()
{
    QFETCH(QString, sql);
    const QByteArray cookie = signIn(*m_app, "Alice", kPassword);
    QCOMPARE(status(cookie), 200);
    QCOMPARE(status(cookie), 200);

    QSqlDatabase other = outsider();
    QSqlQuery end(other);
    const QString hash = quarn::tokenHash(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1))).toHex();
    QVERIFY(end.exec(QString(sql).replace("$1", "'\\x" + hash + "'::bytea")));
    // The announcement travels on the server's own connection, so it is read as soon as the
    // server looks at its events again.
    QTRY_COMPARE_WITH_TIMEOUT(status(cookie), 401, 2000);
}

// A session deleted without an announcement (here on the server's own connection, which does
// not hear itself) lasts at most until its next renewal.
void TestSessions::rowGoneUnannouncedEndsAtTheNextRenewal()
{
    const QByteArray cookie = signIn(*m_app, "Alice", kPassword);
    QCOMPARE(status(cookie), 200);
    QSqlQuery end;
    QVERIFY(end.exec("DELETE FROM quarn.sessions"));
    m_time = m_time.addSecs(60);
    QCOMPARE(status(cookie), 401);
}

void TestSessions::connectionOpenedAgainForgetsWhatItMissed()
{
    const QByteArray cookie = signIn(*m_app, "Alice", kPassword);
    QCOMPARE(status(cookie), 200);
    QSqlDatabase own = QSqlDatabase::database();
    own.close();
    QSqlQuery end(outsider());
    QVERIFY(end.exec("DELETE FROM quarn.sessions"));
    QVERIFY(own.open());
    QCOMPARE(status(cookie), 401);
}

void TestSessions::commandLinePasswordSignsOutOfARunningServer()
{
    TestServer server;
    QVERIFY(server.start("tst_web_sessions_server"));
    const QByteArray cookie = server.addAndSignIn("Bob");
    QCOMPARE(server.get("/api/me", cookie).status, 200);
    QCOMPARE(server.get("/api/me", cookie).status, 200);

    QProcess cli;
    cli.start(QStringLiteral(QUARN_BIN), {"-c", server.config(), "--set-password", "Bob"});
    QVERIFY(cli.waitForStarted());
    cli.write("a new long password\n");
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.get("/api/me", cookie).status, 401, 2000);
}

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
