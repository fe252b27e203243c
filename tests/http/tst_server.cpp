#include "http/HttpServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr qint64 kMaxBody = 4 * 1024 * 1024;
constexpr qint64 kUploadMax = 8 * 1024 * 1024;

// One client connection that keeps everything the server sends until it closes.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            if (socket.isOpen())
                received += socket.readAll();
            closed = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }

    // Each piece is sent and given time to arrive on its own before the next.
    void send(const QByteArray& piece)
    {
        socket.write(piece);
        socket.flush();
        QTest::qWait(20);
    }

    bool waitClosed() { return QTest::qWaitFor([this] { return closed; }, 10000); }
};

struct Reply {
    QByteArray statusLine;
    QByteArray headLines;  // everything after the status line up to the blank line
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

Reply parseReply(const QByteArray& raw)
{
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    reply.statusLine = lines.first().trimmed();
    reply.headLines = raw.mid(lines.first().size() + 1, end - lines.first().size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
    }
    reply.body = raw.mid(end + 4);
    return reply;
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestSplitAcrossWrites();
    void parsesTargetAndHeaders();
    void refusals_data();
    void refusals();
    void longHeadThatEndsInOneReadIsAccepted();
    void uploadPathWithSessionCookieTakesLargeBody();
    void largeBodyLeftHalfwayLeavesNoFile();
    void hostMustNameThisServer_data();
    void hostMustNameThisServer();
    void slowClientsAreDropped_data();
    void slowClientsAreDropped();
    void slowButSteadyBodyIsAnswered();
    void connectionCapDropsOldestIdle();
    void connectionCapRefusesWhenNoneIsIdle();
    void acceptRestsWhenFilesRunOut();
    void secondRequestOnConnectionGetsNoAnswer_data();
    void secondRequestOnConnectionGetsNoAnswer();
    void expectContinueInUpperCase();
    void headAnswersGetHeadersWithoutBody();
    void statusLines_data();
    void statusLines();
    void builders();

private:
    QByteArray roundTrip(const QByteArray& request);
    QStringList bodyFiles() const;

    QTemporaryDir m_tmp;

    std::unique_ptr<http::Server> m_server;
    QList<http::Request> m_seen;
    QList<http::Request> m_predicateSaw;
    http::Response m_reply;
    QByteArray m_fileSeen;
};

void TestServer::initTestCase()
{
    // Bodies written to files go to this test's own folder, where they can be counted.
    QVERIFY(m_tmp.isValid());
    qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    QCOMPARE(QDir::tempPath(), QDir(m_tmp.path()).canonicalPath());
}

QStringList TestServer::bodyFiles() const
{
    return QDir(m_tmp.path()).entryList({"quarn-body-*"}, QDir::Files);
}

void TestServer::init()
{
    m_seen.clear();
    m_predicateSaw.clear();
    m_fileSeen.clear();
    m_reply = http::Response::text("hello");
    m_server = std::make_unique<http::Server>(
        [this](const http::Request& request) {
            m_seen.append(request);
            QFile file(request.bodyFile);
            if (!request.bodyFile.isEmpty() && file.open(QIODevice::ReadOnly))
                m_fileSeen = file.readAll();
            return m_reply;
        },
        nullptr, kMaxBody);
    m_server->allowLargeBodies(kUploadMax, [this](const http::Request& request) {
        m_predicateSaw.append(request);
        return request.path == "/api/import/upload"
            && request.headers.value("cookie").contains("quarn_session=");
    });
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestServer::cleanup()
{
    m_server.reset();
}

QByteArray TestServer::roundTrip(const QByteArray& request)
{
    Client client(m_server->serverPort());
    client.send(request);
    if (!client.waitClosed())
        return "no answer";
    return client.received;
}

void TestServer::requestSplitAcrossWrites()
{
    Client client(m_server->serverPort());
    client.send("PO");
    client.send("ST /echo HTTP/1.1\r\nHo");
    client.send("st: example\r\nContent-Length: 10\r\n\r");
    client.send("\nabcd");
    QVERIFY(m_seen.isEmpty());
    QVERIFY(!client.closed);

    client.send("efghijEXTRA");
    QVERIFY(client.waitClosed());
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].method, QByteArray("POST"));
    QCOMPARE(m_seen[0].path, QString("/echo"));
    QCOMPARE(m_seen[0].headers.value("host"), QByteArray("example"));
    QCOMPARE(m_seen[0].body, QByteArray("abcdefghij"));
    const Reply reply = parseReply(client.received);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(reply.body, QByteArray("hello"));
}

void TestServer::parsesTargetAndHeaders()
{
    roundTrip("GET /a%20b/%C3%A9t%C3%A9?x=1&y=%C3%A9+%26&x=2 HTTP/1.1\r\n"
              "X-Custom-Name:   spaced value  \r\n"
              "Host: one\r\n"
              "HOST: two\r\n"
              ": nameless\r\n"
              "no colon here\r\n"
              "Content-Length: 3\r\n"
              "\r\nabc");
    QCOMPARE(m_seen.size(), 1);
    const http::Request& request = m_seen[0];
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QString::fromUtf8("/a b/été"));
    QCOMPARE(request.query.value("x"), QString("2"));
    QCOMPARE(request.query.value("y"), QString::fromUtf8("é+&"));
    const QList<QByteArray> names{"content-length", "host", "x-custom-name"};
    QCOMPARE(request.headers.keys(), names);
    QCOMPARE(request.headers.value("x-custom-name"), QByteArray("spaced value"));
    QCOMPARE(request.headers.value("host"), QByteArray("two"));
    QVERIFY(request.body.isEmpty());
    QCOMPARE(request.remoteAddr, QString("127.0.0.1"));
}

void TestServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("body");

    const QByteArray upload = "POST /api/import/upload HTTP/1.1\r\n";
    QTest::newRow("70,000-byte head without blank line")
        << "GET /" + QByteArray(70000, 'a') << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Header too large");
    QTest::newRow("two spaces after the method")
        << QByteArray("GET  / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    QTest::newRow("request line without version")
        << QByteArray("GET /\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    QTest::newRow("invalid target")
        << QByteArray("GET http://[::1/ HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    QTest::newRow("lower-case method")
        << QByteArray("get / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed")
        << QByteArray("Method not allowed");
    QTest::newRow("DELETE")
        << QByteArray("DELETE /x HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed")
        << QByteArray("Method not allowed");
    QTest::newRow("PUT with a body")
        << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")
        << QByteArray("HTTP/1.1 405 Method Not Allowed") << QByteArray("Method not allowed");
    QTest::newRow("POST without length")
        << QByteArray("POST /x HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 411 Length Required")
        << QByteArray("Content-Length required");
    QTest::newRow("POST with a non-numeric length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n")
        << QByteArray("HTTP/1.1 411 Length Required") << QByteArray("Content-Length required");
    QTest::newRow("POST with a negative length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    QTest::newRow("5,000,000 bytes on another path, session cookie or not")
        << QByteArray("POST /api/connections/save HTTP/1.1\r\nCookie: quarn_session=abc\r\n"
                      "Content-Length: 5000000\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    QTest::newRow("5,000,000 bytes of upload without session cookie")
        << upload + "Cookie: other=1\r\nContent-Length: 5000000\r\n\r\n"
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    QTest::newRow("upload above the upload limit")
        << upload + "Cookie: quarn_session=abc\r\nContent-Length: "
               + QByteArray::number(kUploadMax + 1) + "\r\n\r\n"
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
}

void TestServer::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, body);
    const Reply reply = parseReply(roundTrip(request));
    QCOMPARE(reply.statusLine, statusLine);
    QCOMPARE(reply.headers.value("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(reply.body, body);
    QVERIFY(m_seen.isEmpty());
}

void TestServer::longHeadThatEndsInOneReadIsAccepted()
{
    // Written before the server's event loop runs, so it arrives as one read of 70,000+ bytes.
    Client client(m_server->serverPort());
    client.socket.write("GET /long HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a') + "\r\n\r\n");
    QVERIFY(client.socket.waitForBytesWritten(5000));
    QVERIFY(client.waitClosed());
    QCOMPARE(parseReply(client.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].headers.value("x-filler").size(), 70000);
}

void TestServer::uploadPathWithSessionCookieTakesLargeBody()
{
    const QByteArray body(5000000, 'z');
    Client client(m_server->serverPort());
    client.send("POST /api/import/upload?name=a.mdb HTTP/1.1\r\n"
                "Cookie: theme=dark; quarn_session=anything\r\nContent-Length: 5000000\r\n\r\n");
    for (qsizetype at = 0; at < body.size(); at += 1000000)
        client.send(body.mid(at, 1000000));
    QVERIFY(client.waitClosed());
    QCOMPARE(parseReply(client.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 1);
    // Written to a file as it came, never held whole; the file goes once answered.
    QVERIFY(m_seen[0].body.isEmpty());
    QVERIFY(!m_seen[0].bodyFile.isEmpty());
    QCOMPARE(m_fileSeen.size(), body.size());
    QVERIFY(m_fileSeen == body);
    QVERIFY(!QFile::exists(m_seen[0].bodyFile));
    QVERIFY(bodyFiles().isEmpty());

    // The rule is asked on the head alone.
    QCOMPARE(m_predicateSaw.size(), 1);
    QCOMPARE(m_predicateSaw[0].method, QByteArray("POST"));
    QCOMPARE(m_predicateSaw[0].query.value("name"), QString("a.mdb"));
    QVERIFY(m_predicateSaw[0].body.isEmpty());
}

void TestServer::largeBodyLeftHalfwayLeavesNoFile()
{
    {
        Client client(m_server->serverPort());
        client.send("POST /api/import/upload HTTP/1.1\r\nCookie: quarn_session=x\r\nContent-Length: 5000000\r\n\r\n");
        client.send(QByteArray(100000, 'z'));
        QCOMPARE(bodyFiles().size(), 1);
    }
    QTRY_VERIFY(bodyFiles().isEmpty());
    QVERIFY(m_seen.isEmpty());
}

void TestServer::hostMustNameThisServer_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("127.0.0.1 with the port") << QByteArray("127.0.0.1:%1") << true;
    QTest::newRow("localhost with the port") << QByteArray("localhost:%1") << true;
    QTest::newRow("LOCALHOST in capitals") << QByteArray("LOCALHOST:%1") << true;
    QTest::newRow("IPv6 loopback with the port") << QByteArray("[::1]:%1") << true;
    QTest::newRow("another name that may resolve here") << QByteArray("rebind.example:%1") << false;
    QTest::newRow("a name ending like ours") << QByteArray("evil.localhost:%1") << false;
    QTest::newRow("no port") << QByteArray("127.0.0.1") << false;
    QTest::newRow("another port") << QByteArray("127.0.0.1:1") << false;
    QTest::newRow("port with something after it") << QByteArray("localhost:%1.evil") << false;
    QTest::newRow("no host header") << QByteArray() << false;
}

void TestServer::hostMustNameThisServer()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, accepted);
    const QByteArray port = QByteArray::number(m_server->serverPort());
    m_server->requireHosts(http::loopbackHosts(m_server->serverPort()));
    const QByteArray hostLine = host.isEmpty() ? QByteArray() : "Host: " + host.replace("%1", port) + "\r\n";

    for (const QByteArray& path : {QByteArray("/static/app.js"), QByteArray("/api/me")}) {
        const Reply reply = parseReply(roundTrip("GET " + path + " HTTP/1.1\r\n" + hostLine + "\r\n"));
        QCOMPARE(reply.statusLine, accepted ? QByteArray("HTTP/1.1 200 OK") : QByteArray("HTTP/1.1 403 Forbidden"));
    }
    QCOMPARE(m_seen.size(), accepted ? 2 : 0);
    if (accepted)
        return;
    // Refused on the head, before its size or its body count for anything.
    const Reply upload = parseReply(roundTrip("POST /api/import/upload HTTP/1.1\r\n" + hostLine
                                              + "Cookie: quarn_session=x\r\nContent-Length: 5000000\r\n\r\n"));
    QCOMPARE(upload.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(m_predicateSaw.isEmpty());
    QVERIFY(m_seen.isEmpty());
}

void TestServer::slowClientsAreDropped_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("connects and says nothing") << QList<QByteArray>{} << 0;
    QTest::newRow("half a head, then silence") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: a"} << 0;
    // Each piece well within the pause, but the head as a whole too late.
    QTest::newRow("head trickled a byte at a time")
        << QList<QByteArray>{"G", "E", "T", " ", "/", " ", "H", "T", "T", "P", "/", "1"} << 100;
    QTest::newRow("body stops halfway")
        << QList<QByteArray>{"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd"} << 0;
}

void TestServer::slowClientsAreDropped()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, pauseMs);
    m_server->setTimeouts({600, 400});
    Client client(m_server->serverPort());
    for (const QByteArray& piece : pieces) {
        client.send(piece);
        QTest::qWait(pauseMs);
    }
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.isEmpty());
    QVERIFY(m_seen.isEmpty());
    QTRY_COMPARE(m_server->openConnections(), 0);
}

void TestServer::slowButSteadyBodyIsAnswered()
{
    m_server->setTimeouts({600, 400});
    Client client(m_server->serverPort());
    client.send("POST /x HTTP/1.1\r\nContent-Length: 8\r\n\r\n");
    // Longer than either limit in all, but never silent for long.
    for (char c : QByteArray("abcdefgh")) {
        QTest::qWait(150);
        client.send(QByteArray(1, c));
    }
    QVERIFY(client.waitClosed());
    QCOMPARE(parseReply(client.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].body, QByteArray("abcdefgh"));
}

void TestServer::connectionCapDropsOldestIdle()
{
    m_server->setMaxConnections(3);
    Client oldest(m_server->serverPort());
    oldest.send("GET / HT");
    Client second(m_server->serverPort());
    Client third(m_server->serverPort());
    QTRY_COMPARE(m_server->openConnections(), 3);

    Client newcomer(m_server->serverPort());
    newcomer.send("GET /new HTTP/1.1\r\n\r\n");
    QVERIFY(newcomer.waitClosed());
    QCOMPARE(parseReply(newcomer.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(oldest.waitClosed());
    QVERIFY(oldest.received.isEmpty());
    QVERIFY(!second.closed);
    QVERIFY(!third.closed);
}

void TestServer::connectionCapRefusesWhenNoneIsIdle()
{
    m_server->setMaxConnections(2);
    // Both have sent their heads and owe a body: busy, not idle.
    Client first(m_server->serverPort());
    first.send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
    Client second(m_server->serverPort());
    second.send("POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
    QTRY_COMPARE(m_server->openConnections(), 2);

    Client newcomer(m_server->serverPort());
    newcomer.send("GET /new HTTP/1.1\r\n\r\n");
    QVERIFY(newcomer.waitClosed());
    const Reply reply = parseReply(newcomer.received);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(reply.body, QByteArray("Busy"));

    first.send("abc");
    QVERIFY(first.waitClosed());
    QCOMPARE(parseReply(first.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(!second.closed);
    QCOMPARE(m_seen.size(), 1);
}

void TestServer::acceptRestsWhenFilesRunOut()
{
    // Both clients are connected before the server takes either, then the process is left
    // with a single free file: the server takes one and the other's accept fails.
    Client first(m_server->serverPort());
    Client second(m_server->serverPort());
    std::set<int> used;
    // The listing's own descriptor is in the list but closed by now.
    for (const QString& name : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        if (fcntl(name.toInt(), F_GETFD) != -1)
            used.insert(name.toInt());
    int freeOne = 0;
    while (used.count(freeOne))
        ++freeOne;
    int limitAt = freeOne + 1;
    while (used.count(limitAt))
        ++limitAt;
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(limitAt);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);

    first.send("GET /first HTTP/1.1\r\n");
    second.send("GET /second HTTP/1.1\r\n\r\n");
    timespec before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QTest::qWait(1000);
    timespec after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpu = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    QCOMPARE(m_server->openConnections(), 1);
    QVERIFY(m_seen.isEmpty());
    // Waiting for a free file, not retrying as fast as it can.
    QVERIFY2(cpu < 0.5, qPrintable(QString("%1 s of processor time in one second").arg(cpu)));

    // Once the first is answered and gone, its file is free and the second is taken.
    first.send("\r\n");
    QVERIFY(first.waitClosed());
    QVERIFY(second.waitClosed());
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(parseReply(second.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 2);
    QCOMPARE(m_seen[1].path, QString("/second"));
}

void TestServer::secondRequestOnConnectionGetsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QByteArray>("firstBody");
    QTest::newRow("two GETs") << QByteArray("GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n")
                              << QByteArray();
    QTest::newRow("POST then GET")
        << QByteArray("POST /first HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /second HTTP/1.1\r\n\r\n")
        << QByteArray("abc");
}

void TestServer::secondRequestOnConnectionGetsNoAnswer()
{
    QFETCH(QByteArray, requests);
    QFETCH(QByteArray, firstBody);
    Client client(m_server->serverPort());
    client.send(requests);
    client.send("GET /third HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received.count("HTTP/1.1 "), 1);
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].path, QString("/first"));
    QCOMPARE(m_seen[0].body, firstBody);
}

void TestServer::expectContinueInUpperCase()
{
    Client client(m_server->serverPort());
    client.send("POST /x HTTP/1.1\r\nExpect: 100-CONTINUE\r\nContent-Length: 5\r\n\r\n");
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    QTRY_COMPARE(client.received, interim);
    QVERIFY(m_seen.isEmpty());

    client.send("12345");
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.startsWith(interim + "HTTP/1.1 200 OK\r\n"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].body, QByteArray("12345"));
}

void TestServer::headAnswersGetHeadersWithoutBody()
{
    m_reply.headers.insert("X-Extra", "yes");
    const QByteArray get = roundTrip("GET /page HTTP/1.1\r\n\r\n");
    const QByteArray head = roundTrip("HEAD /page HTTP/1.1\r\n\r\n");
    QCOMPARE(m_seen.size(), 2);
    QCOMPARE(m_seen[1].method, QByteArray("HEAD"));

    const Reply getReply = parseReply(get);
    const Reply headReply = parseReply(head);
    QCOMPARE(headReply.statusLine, getReply.statusLine);
    QCOMPARE(headReply.headLines, getReply.headLines);
    QCOMPARE(headReply.headers.value("Content-Length"), QByteArray("5"));
    QCOMPARE(headReply.headers.value("X-Extra"), QByteArray("yes"));
    QVERIFY(head.endsWith("\r\n\r\n"));
    QVERIFY(headReply.body.isEmpty());
    QCOMPARE(getReply.body, QByteArray("hello"));
}

void TestServer::statusLines_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("200") << 200 << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("303") << 303 << QByteArray("HTTP/1.1 303 See Other");
    QTest::newRow("409") << 409 << QByteArray("HTTP/1.1 409 Conflict");
    QTest::newRow("411") << 411 << QByteArray("HTTP/1.1 411 Length Required");
    QTest::newRow("413") << 413 << QByteArray("HTTP/1.1 413 Content Too Large");
    QTest::newRow("422") << 422 << QByteArray("HTTP/1.1 422 Unprocessable Content");
    QTest::newRow("500") << 500 << QByteArray("HTTP/1.1 500 Internal Server Error");
    QTest::newRow("unlisted") << 418 << QByteArray("HTTP/1.1 418 Status");
}

void TestServer::statusLines()
{
    QFETCH(int, status);
    QFETCH(QByteArray, statusLine);
    m_reply = http::Response::redirect(QString::fromUtf8("/zu/ö"), status);
    const QByteArray raw = roundTrip("GET / HTTP/1.1\r\n\r\n");
    QCOMPARE(raw, statusLine + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
                  "Connection: close\r\nLocation: /zu/\xc3\xb6\r\n\r\n");
}

void TestServer::builders()
{
    const http::Response json = http::Response::json(QJsonObject{{"ok", true}, {"n", 2}}, 401);
    QCOMPARE(json.status, 401);
    QCOMPARE(json.contentType, QByteArray("application/json"));
    QCOMPARE(json.body, QByteArray(R"({"n":2,"ok":true})"));
    QVERIFY(json.headers.isEmpty());

    const http::Response html = http::Response::html(QString::fromUtf8("<p>é</p>"));
    QCOMPARE(html.status, 200);
    QCOMPARE(html.contentType, QByteArray("text/html; charset=utf-8"));
    QCOMPARE(html.body, QByteArray("<p>\xc3\xa9</p>"));

    const http::Response redirect = http::Response::redirect("/login");
    QCOMPARE(redirect.status, 302);
    QCOMPARE(redirect.headers.value("Location"), QByteArray("/login"));
    QVERIFY(redirect.body.isEmpty());
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
