#include "TestDb.h"
#include "TestServer.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A real server under requests an attacker on the same computer, or a page in the user's
// browser, would send: spoken to over raw sockets where a client library would tidy them up.
class TestHostileRequests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void requestsMustNameThisServer_data();
    void requestsMustNameThisServer();
    void largeUploadOnlyWithARealSession();
    void silentDatabaseHostGivesUp();

private:
    QByteArray raw(const QByteArray& request, const QByteArray& body = {});
    int signedIn();

    QTemporaryDir m_tmp;
    TestServer m_server;
    QByteArray m_cookie;
};

namespace {

int statusOf(const QByteArray& reply)
{
    return reply.mid(9, 3).toInt();
}

} // namespace

void TestHostileRequests::initTestCase()
{
    QUARN_REQUIRE_DB();
    // The server's temporary files go where this test can see them.
    qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    QVERIFY(m_server.start("tst_web_hostilerequests"));
    m_cookie = m_server.addAndSignIn("ann");
    QVERIFY(!m_cookie.isEmpty());
}

QByteArray TestHostileRequests::raw(const QByteArray& request, const QByteArray& body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    // Sent in pieces, as a browser would; the server may answer before all of it is sent.
    for (qsizetype at = 0; at < body.size() && socket.state() == QAbstractSocket::ConnectedState; at += 1 << 20) {
        socket.write(body.mid(at, 1 << 20));
        socket.waitForBytesWritten(10000);
    }
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

int TestHostileRequests::signedIn()
{
    const TestServer::Reply me = m_server.get("/api/me", m_cookie);
    return me.status;
}

void TestHostileRequests::requestsMustNameThisServer_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("this server by address") << QByteArray("127.0.0.1:%1") << 200;
    QTest::newRow("this server by name") << QByteArray("localhost:%1") << 200;
    // A name the attacker controls, pointed at 127.0.0.1 after the page loaded.
    QTest::newRow("rebound name") << QByteArray("attacker.example:%1") << 403;
    QTest::newRow("no host") << QByteArray() << 403;
}

void TestHostileRequests::requestsMustNameThisServer()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    const QByteArray port = QByteArray::number(m_server.port());
    const QByteArray hostLine = host.isEmpty() ? QByteArray() : "Host: " + host.replace("%1", port) + "\r\n";
    const QByteArray origin = "Origin: http://" + host + "\r\n";

    QCOMPARE(statusOf(raw("GET /static/app.js HTTP/1.1\r\n" + hostLine + "\r\n")), status);
    QCOMPARE(statusOf(raw("GET /api/me HTTP/1.1\r\n" + hostLine + "Cookie: " + m_cookie + "\r\n\r\n")), status);
    // The page's own origin matches the host it names, so only the host tells it apart.
    const QByteArray login = R"({"username":"ann","password":"a long password"})";
    const QByteArray reply = raw("POST /api/login HTTP/1.1\r\n" + hostLine + origin + "x-quarn: 1\r\nContent-Length: "
                                 + QByteArray::number(login.size()) + "\r\n\r\n" + login);
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(reply.contains("Set-Cookie: quarn_session="), status == 200);
}

void TestHostileRequests::largeUploadOnlyWithARealSession()
{
    const QByteArray body = QByteArray("\0\1\0\0Standard Jet DB\0", 20) + QByteArray(6 << 20, '\0');
    const QByteArray head = "POST /api/import/upload HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_server.port())
        + "\r\nx-quarn: 1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";

    // A cookie that only looks like a session is refused on the head, before any body is read.
    const QByteArray forged = raw(head + "Cookie: quarn_session=forged\r\n\r\n");
    QCOMPARE(statusOf(forged), 413);

    // A real session may send it; it is read as an Access file (which it is not), and neither
    // the body's file nor the upload's folder stays behind.
    const QByteArray real = raw(head + "Cookie: " + m_cookie + "\r\n\r\n", body);
    QCOMPARE(statusOf(real), 400);
    QTRY_VERIFY(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(signedIn(), 200);
}

void TestHostileRequests::silentDatabaseHostGivesUp()
{
    // Takes the connection and never says a word, as a host behind a dropping firewall.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const TestServer::Reply saved = m_server.post(
        "/api/connections/save",
        {{"name", "silent"}, {"host", "127.0.0.1"}, {"port", silent.serverPort()}, {"dbname", "x"}, {"username", "x"}},
        m_cookie);
    QCOMPARE(saved.status, 200);
    const TestServer::Reply opened =
        m_server.post("/api/open", {{"id", saved.json().value("id").toInt()}, {"password", "x"}}, m_cookie);
    QCOMPARE(opened.status, 400);
    QVERIFY2(opened.json().value("error").toString().contains("timeout"), opened.body.constData());
    // The server is free again for everyone else.
    QCOMPARE(signedIn(), 200);
}

QTEST_GUILESS_MAIN(TestHostileRequests)
#include "tst_hostilerequests.moc"
