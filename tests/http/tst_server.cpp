/*
 * Exercises http::Server over real loopback TCP connections. init starts a fresh server for each
 * test with a handler that records every request in m_seen and answers with m_reply, and a
 * large-body rule that records what it is asked in m_predicateSaw. Client writes pieces with
 * pauses and keeps all bytes until the server closes the connection; parseReply splits those bytes
 * into the status line, the header lines, a header map and the body. Tests cover reading a request
 * arriving in pieces, target and header parsing, refusals, body limits, one request per
 * connection, Expect: 100-continue, HEAD, reason phrases and the Response builders.
 */
#include "http/HttpServer.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// The server's general body limit; the 5,000,000-byte requests below lie above it.
constexpr qint64 kMaxBody = 4 * 1024 * 1024;
// The limit granted when the large-body rule says yes; 5,000,000 bytes lie below it.
constexpr qint64 kUploadMax = 8 * 1024 * 1024;

// One client connection that keeps everything the server sends until it closes.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        // The remaining bytes are read before closed is set, so received is complete once
        // waitClosed sees the flag.
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            received += socket.readAll();
            closed = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Blocks for up to five seconds; if the connection fails, the later waitClosed times out.
        socket.waitForConnected(5000);
    }

    // Each piece is sent and given time to arrive on its own before the next.
    void send(const QByteArray& piece)
    {
        socket.write(piece);
        // flush plus a 20 ms wait runs the event loop, so the server sees each piece as a separate
        // read, which the split-request test depends on.
        socket.flush();
        QTest::qWait(20);
    }

    // qWaitFor keeps the event loop running, so the socket signals above can fire while waiting
    // for up to ten seconds.
    bool waitClosed() { return QTest::qWaitFor([this] { return closed; }, 10000); }
};

struct Reply {
    QByteArray statusLine;
    QByteArray headLines;  // everything after the status line up to the blank line
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

// Returns an empty Reply when the raw bytes contain no blank line.
Reply parseReply(const QByteArray& raw)
{
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    // Split on '\n' only, so each line keeps its trailing '\r'; the status line and header values
    // are trimmed for that reason.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    reply.statusLine = lines.first().trimmed();
    // For raw "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" the first line is 16 bytes with its '\r' and end
    // is 21, so this takes mid(17, 4), which is "A: b".
    reply.headLines = raw.mid(lines.first().size() + 1, end - lines.first().size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
    }
    // The body starts after the four bytes of the blank line.
    reply.body = raw.mid(end + 4);
    return reply;
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestSplitAcrossWrites();
    void parsesTargetAndHeaders();
    void refusals_data();
    void refusals();
    void longHeadThatEndsInOneReadIsAccepted();
    void uploadPathWithSessionCookieTakesLargeBody();
    void secondRequestOnConnectionGetsNoAnswer_data();
    void secondRequestOnConnectionGetsNoAnswer();
    void expectContinueInUpperCase();
    void headAnswersGetHeadersWithoutBody();
    void statusLines_data();
    void statusLines();
    void builders();

private:
    QByteArray roundTrip(const QByteArray& request);

    // Reset in cleanup, so each test gets a new server, a new port and no leftover connections.
    std::unique_ptr<http::Server> m_server;
    QList<http::Request> m_seen;
    QList<http::Request> m_predicateSaw;
    // The handler returns whatever this holds when a request arrives, so tests change it before
    // sending.
    http::Response m_reply;
};

void TestServer::init()
{
    m_seen.clear();
    m_predicateSaw.clear();
    m_reply = http::Response::text("hello");
    m_server = std::make_unique<http::Server>(
        [this](const http::Request& request) {
            m_seen.append(request);
            return m_reply;
        },
        nullptr, kMaxBody);
    // Large bodies are allowed only for /api/import/upload with a cookie header containing
    // "quarn_session=".
    m_server->allowLargeBodies(kUploadMax, [this](const http::Request& request) {
        m_predicateSaw.append(request);
        return request.path == "/api/import/upload"
            && request.headers.value("cookie").contains("quarn_session=");
    });
    // Port 0 lets the system choose a free port; tests read it back through serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestServer::cleanup()
{
    m_server.reset();
}

// One connection and one write, then a wait for the close; on a timeout it returns text that
// parseReply cannot read, so the checks that follow fail.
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
    // The pieces cut inside the method, inside a header name, between the '\r' and '\n' of the
    // blank line, and inside the body.
    client.send("PO");
    client.send("ST /echo HTTP/1.1\r\nHo");
    client.send("st: example\r\nContent-Length: 10\r\n\r");
    client.send("\nabcd");
    // With 4 of the 10 body bytes in, the handler must not have been called yet and the connection
    // must still be open.
    QVERIFY(m_seen.isEmpty());
    QVERIFY(!client.closed);

    // "EXTRA" goes beyond Content-Length 10 and must not reach the body.
    client.send("efghijEXTRA");
    QVERIFY(client.waitClosed());
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].method, QByteArray("POST"));
    QCOMPARE(m_seen[0].path, QString("/echo"));
    // Header names are stored lower-cased, so "Ho" + "st" is found as "host".
    QCOMPARE(m_seen[0].headers.value("host"), QByteArray("example"));
    QCOMPARE(m_seen[0].body, QByteArray("abcdefghij"));
    const Reply reply = parseReply(client.received);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(reply.body, QByteArray("hello"));
}

void TestServer::parsesTargetAndHeaders()
{
    // The path is percent-decoded, while '+' in the query stays '+' and %26 becomes '&'; the
    // repeated x keeps its last value. "Host" and "HOST" merge with the last value winning, while
    // the nameless line and the line without a colon are dropped.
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
    // Only three names survive, listed in sorted order.
    QCOMPARE(request.headers.keys(), names);
    QCOMPARE(request.headers.value("x-custom-name"), QByteArray("spaced value"));
    QCOMPARE(request.headers.value("host"), QByteArray("two"));
    // Content-Length 3 on a GET still leaves the body empty.
    QVERIFY(request.body.isEmpty());
    QCOMPARE(request.remoteAddr, QString("127.0.0.1"));
}

void TestServer::refusals_data()
{
    // Every row must get the given status line, a plain-text body and no call to the handler.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("body");

    const QByteArray upload = "POST /api/import/upload HTTP/1.1\r\n";
    // A head that has reached 70,000 bytes without its blank line is refused while still
    // incomplete.
    QTest::newRow("70,000-byte head without blank line")
        << "GET /" + QByteArray(70000, 'a') << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Header too large");
    // The request line needs exactly one space between its parts.
    QTest::newRow("two spaces after the method")
        << QByteArray("GET  / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    QTest::newRow("request line without version")
        << QByteArray("GET /\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    QTest::newRow("invalid target")
        << QByteArray("GET http://[::1/ HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request")
        << QByteArray("Bad request");
    // Methods are matched case-sensitively; an unknown one gets 405, not 400.
    QTest::newRow("lower-case method")
        << QByteArray("get / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed")
        << QByteArray("Method not allowed");
    QTest::newRow("DELETE")
        << QByteArray("DELETE /x HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed")
        << QByteArray("Method not allowed");
    QTest::newRow("PUT with a body")
        << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")
        << QByteArray("HTTP/1.1 405 Method Not Allowed") << QByteArray("Method not allowed");
    // A missing Content-Length and one that is not a number both get 411.
    QTest::newRow("POST without length")
        << QByteArray("POST /x HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 411 Length Required")
        << QByteArray("Content-Length required");
    QTest::newRow("POST with a non-numeric length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n")
        << QByteArray("HTTP/1.1 411 Length Required") << QByteArray("Content-Length required");
    // A negative length gets 413 rather than 411.
    QTest::newRow("POST with a negative length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    // No body is sent with these rows, yet an answer comes, so size refusals are decided from the
    // head alone.
    QTest::newRow("5,000,000 bytes on another path, session cookie or not")
        << QByteArray("POST /api/connections/save HTTP/1.1\r\nCookie: quarn_session=abc\r\n"
                      "Content-Length: 5000000\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    QTest::newRow("5,000,000 bytes of upload without session cookie")
        << upload + "Cookie: other=1\r\nContent-Length: 5000000\r\n\r\n"
        << QByteArray("HTTP/1.1 413 Content Too Large") << QByteArray("Too large");
    // kUploadMax + 1 bytes exceed the upload limit even when the rule allows large bodies.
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
    // The same 70,000-byte header value as in the refused row, but with the head complete in one
    // read, is accepted.
    client.socket.write("GET /long HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a') + "\r\n\r\n");
    QVERIFY(client.socket.waitForBytesWritten(5000));
    QVERIFY(client.waitClosed());
    QCOMPARE(parseReply(client.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 1);
    // The header value keeps all 70,000 bytes.
    QCOMPARE(m_seen[0].headers.value("x-filler").size(), 70000);
}

void TestServer::uploadPathWithSessionCookieTakesLargeBody()
{
    // 5,000,000 bytes lie between the 4 MiB general limit and the 8 MiB upload limit.
    const QByteArray body(5000000, 'z');
    Client client(m_server->serverPort());
    // The session cookie is the second of two; the rule only looks for the text inside the cookie
    // header.
    client.send("POST /api/import/upload?name=a.mdb HTTP/1.1\r\n"
                "Cookie: theme=dark; quarn_session=anything\r\nContent-Length: 5000000\r\n\r\n");
    // Five writes of 1,000,000 bytes, each given its own pause.
    for (qsizetype at = 0; at < body.size(); at += 1000000)
        client.send(body.mid(at, 1000000));
    QVERIFY(client.waitClosed());
    QCOMPARE(parseReply(client.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].body.size(), body.size());
    QVERIFY(m_seen[0].body == body);

    // The rule is asked on the head alone.
    QCOMPARE(m_predicateSaw.size(), 1);
    // The rule saw the method and the decoded query, but not yet the body.
    QCOMPARE(m_predicateSaw[0].method, QByteArray("POST"));
    QCOMPARE(m_predicateSaw[0].query.value("name"), QString("a.mdb"));
    QVERIFY(m_predicateSaw[0].body.isEmpty());
}

void TestServer::secondRequestOnConnectionGetsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QByteArray>("firstBody");
    // The second request arrives in the same write as the first.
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
    // A third request is sent separately after a pause.
    client.send("GET /third HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitClosed());
    // Only one status line comes back, so only the first request is answered before the server
    // closes.
    QCOMPARE(client.received.count("HTTP/1.1 "), 1);
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].path, QString("/first"));
    // The POST body is exactly its three declared bytes, without the GET that follows it.
    QCOMPARE(m_seen[0].body, firstBody);
}

void TestServer::expectContinueInUpperCase()
{
    Client client(m_server->serverPort());
    // The upper-case value must still trigger the interim reply.
    client.send("POST /x HTTP/1.1\r\nExpect: 100-CONTINUE\r\nContent-Length: 5\r\n\r\n");
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // QTRY_COMPARE polls while the event loop runs; the interim line must arrive before any body
    // byte is sent and before the handler runs.
    QTRY_COMPARE(client.received, interim);
    QVERIFY(m_seen.isEmpty());

    client.send("12345");
    QVERIFY(client.waitClosed());
    // The final answer follows the interim one on the same connection.
    QVERIFY(client.received.startsWith(interim + "HTTP/1.1 200 OK\r\n"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].body, QByteArray("12345"));
}

void TestServer::headAnswersGetHeadersWithoutBody()
{
    // Extra headers of the response must also appear in the HEAD answer.
    m_reply.headers.insert("X-Extra", "yes");
    const QByteArray get = roundTrip("GET /page HTTP/1.1\r\n\r\n");
    const QByteArray head = roundTrip("HEAD /page HTTP/1.1\r\n\r\n");
    QCOMPARE(m_seen.size(), 2);
    QCOMPARE(m_seen[1].method, QByteArray("HEAD"));

    const Reply getReply = parseReply(get);
    const Reply headReply = parseReply(head);
    QCOMPARE(headReply.statusLine, getReply.statusLine);
    // The header lines are the same as for GET, including Content-Length 5 for a body that is not
    // sent.
    QCOMPARE(headReply.headLines, getReply.headLines);
    QCOMPARE(headReply.headers.value("Content-Length"), QByteArray("5"));
    QCOMPARE(headReply.headers.value("X-Extra"), QByteArray("yes"));
    // The answer ends right after the blank line.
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
    // A status without a known phrase gets the generic word "Status".
    QTest::newRow("unlisted") << 418 << QByteArray("HTTP/1.1 418 Status");
}

void TestServer::statusLines()
{
    QFETCH(int, status);
    QFETCH(QByteArray, statusLine);
    // Any status may be given to redirect; the Location header carries the path as raw UTF-8
    // bytes, "ö" as c3 b6, not percent-encoded.
    m_reply = http::Response::redirect(QString::fromUtf8("/zu/ö"), status);
    const QByteArray raw = roundTrip("GET / HTTP/1.1\r\n\r\n");
    // The exact byte layout: Content-Type, Content-Length and Connection: close come before the
    // Location header, and a redirect is still labelled text/plain.
    QCOMPARE(raw, statusLine + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
                  "Connection: close\r\nLocation: /zu/\xc3\xb6\r\n\r\n");
}

void TestServer::builders()
{
    const http::Response json = http::Response::json(QJsonObject{{"ok", true}, {"n", 2}}, 401);
    QCOMPARE(json.status, 401);
    QCOMPARE(json.contentType, QByteArray("application/json"));
    // QJsonObject keeps its keys sorted and the output is compact, so "n" comes before "ok" with
    // no spaces.
    QCOMPARE(json.body, QByteArray(R"({"n":2,"ok":true})"));
    QVERIFY(json.headers.isEmpty());

    // Without a status the builder uses 200 and encodes the text as UTF-8.
    const http::Response html = http::Response::html(QString::fromUtf8("<p>é</p>"));
    QCOMPARE(html.status, 200);
    QCOMPARE(html.contentType, QByteArray("text/html; charset=utf-8"));
    QCOMPARE(html.body, QByteArray("<p>\xc3\xa9</p>"));

    // Without a status, redirect uses 302 and leaves the body empty.
    const http::Response redirect = http::Response::redirect("/login");
    QCOMPARE(redirect.status, 302);
    QCOMPARE(redirect.headers.value("Location"), QByteArray("/login"));
    QVERIFY(redirect.body.isEmpty());
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
