/*
 * Runs the quarn executable as a child process to test its command-line entry. It covers a missing
 * configuration, adding users and setting passwords through standard input, and the web server's
 * listening, body-size refusals and Host checks. The test functions share one fresh database and
 * one config made in initTestCase and run in declaration order, so later rows rely on earlier
 * ones. The helpers either spawn the binary and collect its exit code and output, or send raw HTTP
 * over a socket.
 */
#include "TestDb.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run quarn(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(QUARN_BIN), args);
    // The input is written once the process has started and stdin is closed, so a program reading
    // to end of input does not wait forever.
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    // Output is read only after exit, up to 30 seconds, so both streams are complete.
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Listens on port 0 to get a port chosen by the system, which is released when probe leaves scope.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Sends a raw request and returns the status line of the answer (empty when none came).
QByteArray statusLine(quint16 port, const QByteArray& request, int waitMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    // Reads until a CRLF arrives or a read waits waitMs with nothing new. With no CRLF, left(-1)
    // returns whatever came, which is empty when nothing did.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(waitMs))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

} // namespace

class TestEntry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void missingConfigurationStopsBeforeTheDatabase();
    void addUser_data();
    void addUser();
    void setPasswordMatchesAnyCaseAndSignsOut();
    void setPasswordUnknownName();
    void serverListensOnLoopbackWithBodyLimits();

private:
    QTemporaryDir m_dir;
    QString m_config;
    QSqlDatabase m_db;
};

void TestEntry::initTestCase()
{
    // A skip in initTestCase skips every test function in this class, and under CI it fails
    // instead.
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh("tst_core_entry");
    m_config = testdb::writeConfig(m_dir.path(), "tst_core_entry");
}

void TestEntry::missingConfigurationStopsBeforeTheDatabase()
{
    // The file is never created in m_dir, so the program must exit with 1 and print exactly this
    // message.
    const QString path = m_dir.path() + "/absent.ini";
    const Run run = quarn({"-c", path});
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, QString("no configuration file %1\n").arg(path));
}

void TestEntry::addUser_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The rows run in order on the same database. First the 11-character password is refused by
    // length. Then the 12-character one creates ann and ignores the second input line. Then ANN
    // clashes with ann by case, and a name with a space is refused by the table. The last two rows
    // leave err empty on purpose.
    QTest::newRow("11 characters") << "ann" << QByteArray("12345678901\n") << 1 << ""
                                   << "the password needs at least 12 characters\n";
    QTest::newRow("12 characters") << "ann" << QByteArray("123456789012\nrest ignored\n") << 0
                                   << "created ann\n" << "";
    QTest::newRow("taken in other case") << "ANN" << QByteArray("123456789012\n") << 1 << "" << "";
    QTest::newRow("name refused by the table") << "has space" << QByteArray("123456789012\n") << 1 << "" << "";
}

void TestEntry::addUser()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = quarn({"-c", m_config, "--add-user", name}, input);
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, out);
    // A failure with no expected message must come from the database, which shows as a logged
    // "sql: " line.
    if (!err.isEmpty())
        QVERIFY2(run.err.endsWith(err), qPrintable(run.err));  // the first run also logs its migration
    else if (code != 0)
        QVERIFY2(run.err.contains("sql: "), qPrintable(run.err));
}

void TestEntry::setPasswordMatchesAnyCaseAndSignsOut()
{
    // A session is given to Carol so the test can show that setting a password removes it.
    QVERIFY(testdb::run(m_db, "INSERT INTO quarn.users (username, password_hash) VALUES ('Carol', 'x')"));
    QVERIFY(testdb::run(m_db, "INSERT INTO quarn.sessions SELECT 'a'::bytea, id, now() + interval '1 hour' "
                              "FROM quarn.users WHERE username = 'Carol'"));
    // The name is typed in a different case than the stored one, and the output echoes it as
    // typed.
    const Run run = quarn({"-c", m_config, "--set-password", "cAROL"}, "a new password!\n");
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString("new password set for cAROL\n"));
    QSqlQuery q(m_db);
    QVERIFY(q.exec("SELECT (SELECT count(*) FROM quarn.sessions), password_hash FROM quarn.users "
                   "WHERE username = 'Carol'"));
    QVERIFY(q.next());
    // The count covers the whole sessions table; it is zero because Carol's session was the only
    // one.
    QCOMPARE(q.value(0).toInt(), 0);
    // The placeholder 'x' has been replaced by a hash with the expected prefix.
    QVERIFY(q.value(1).toString().startsWith("pbkdf2-sha256$310000$"));
}

void TestEntry::setPasswordUnknownName()
{
    // The length check comes before the name lookup: "nobody" does not exist, yet the short
    // password is what gets reported.
    const Run shortPassword = quarn({"-c", m_config, "--set-password", "nobody"}, "short\n");
    QCOMPARE(shortPassword.code, 1);
    QCOMPARE(shortPassword.err, QString("the password needs at least 12 characters\n"));
    const Run unknown = quarn({"-c", m_config, "--set-password", "nobody"}, "long enough password\n");
    QCOMPARE(unknown.code, 1);
    QCOMPARE(unknown.err, QString("there is no sign-in called nobody\n"));
}

void TestEntry::serverListensOnLoopbackWithBodyLimits()
{
    const quint16 port = freePort();
    // The doubled slash names the same quarnel.ini as m_config, so this rewrites it, now with a
    // web port and the import and design size limits.
    const QString config = testdb::writeConfig(m_dir.path() + "/", "tst_core_entry",
                                               {"web/port=" + QString::number(port), "import/max_mb=6",
                                                "web/max_design_mb=5"});
    QProcess server;
    server.start(QStringLiteral(QUARN_BIN), {"-c", config});
    // The first stdout line is the banner with the address, so its arrival means the server is
    // listening.
    QVERIFY(server.waitForReadyRead(15000));
    QCOMPARE(server.readLine(), QByteArray("quarn 0.1 on http://127.0.0.1:") + QByteArray::number(port) + "\n");

    // A second server on the same port cannot listen.
    const Run second = quarn({"-c", config});
    QCOMPARE(second.code, 1);
    QCOMPARE(second.err, QString("cannot listen on 127.0.0.1:%1\n").arg(port));

    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // No body follows any of these heads, so every answer must be decided from the headers alone.
    const QByteArray big = host + "Content-Length: 5000000\r\nx-quarn: 1\r\n";
    // Only a session the server knows may send a large body; a cookie that merely looks like
    // one is refused on the head.
    QCOMPARE(statusLine(port, "POST /api/import/upload HTTP/1.1\r\n" + big + "Cookie: a=1; quarn_session=x\r\n\r\n"),
             QByteArray("HTTP/1.1 413 Content Too Large"));
    QCOMPARE(statusLine(port, "POST /api/import/upload HTTP/1.1\r\n" + big + "Cookie: a=1\r\n\r\n"),
             QByteArray("HTTP/1.1 413 Content Too Large"));
    QCOMPARE(statusLine(port, "POST /api/open HTTP/1.1\r\n" + big + "Cookie: quarn_session=x\r\n\r\n"),
             QByteArray("HTTP/1.1 413 Content Too Large"));
    // 7,000,000 bytes is above the 6 MB import limit whether MB means 6,000,000 or 6,291,456
    // bytes.
    QCOMPARE(statusLine(port, "POST /api/import/upload HTTP/1.1\r\n" + host + "Content-Length: 7000000\r\n"
                              "Cookie: quarn_session=x\r\n\r\n"),
             QByteArray("HTTP/1.1 413 Content Too Large"));
    // The same server answers a normal GET with 200, so the 413 answers above were refusals and
    // not a broken server.
    QCOMPARE(statusLine(port, "GET /login HTTP/1.1\r\n" + host + "\r\n"), QByteArray("HTTP/1.1 200 OK"));
    // Only requests that name this server by its loopback name and port are answered.
    QCOMPARE(statusLine(port, "GET /login HTTP/1.1\r\n\r\n"), QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(statusLine(port, "GET /login HTTP/1.1\r\nHost: rebound.example:" + QByteArray::number(port) + "\r\n\r\n"),
             QByteArray("HTTP/1.1 403 Forbidden"));

    // The second instance already exited on its own, so only the first needs ending.
    server.terminate();
    server.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
