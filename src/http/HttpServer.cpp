#include "http/HttpServer.h"

#include "http/RequestHead.h"

#include <QDir>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace http {

namespace {

constexpr qsizetype kMaxHead = 65536;
// How long accepting rests when the process has no file left for a new connection.
constexpr int kAcceptPauseMs = 250;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The whole answer goes out in one write; the connection closes once it is sent, and the
// socket's deferred deletion on disconnect frees it.
void writeResponse(QTcpSocket* socket, const Response& response, bool headOnly)
{
    QByteArray out;
    out.reserve(256 + (headOnly ? 0 : response.body.size()));
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
        out += it.key() + ": " + it.value() + "\r\n";
    out += "\r\n";
    if (!headOnly)
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

bool outOfFiles(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

QList<QByteArray> loopbackHosts(quint16 port)
{
    const QByteArray suffix = ':' + QByteArray::number(port);
    return {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
}

struct Server::Pending {
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;  // the deadline of whatever the client owes next
    bool done = false;        // answered or refused: nothing more is read
    QByteArray head;
    qsizetype headerEnd = -1;
    qint64 length = 0;
    qint64 received = 0;
    std::unique_ptr<QTemporaryFile> spool;  // where a large body goes as it arrives
    Request req;
};

Server::Server(Handler handler, QObject* parent, qint64 maxBody)
    : QObject(parent), m_handler(std::move(handler)), m_maxBody(maxBody)
{
}

Server::~Server()
{
    // The sockets remove themselves from m_open as they go, so they go while it exists.
    while (!m_open.isEmpty())
        delete m_open.first()->socket;
}

void Server::allowLargeBodies(qint64 max, Predicate predicate)
{
    m_largeBodyMax = max;
    m_largeBodyAllowed = std::move(predicate);
}

void Server::requireHosts(const QList<QByteArray>& hosts)
{
    m_hosts.clear();
    for (const QByteArray& host : hosts)
        m_hosts.append(host.toLower());
}

void Server::setTimeouts(Timeouts timeouts)
{
    m_timeouts = timeouts;
}

void Server::setMaxConnections(int max)
{
    m_maxConnections = qMax(1, max);
}

bool Server::listen(const QHostAddress& address, quint16 port)
{
    if (!m_tcp.listen(address, port))
        return false;
    // Connections are taken here rather than by the TCP server, which keeps retrying an accept
    // that fails for want of files and so spins.
    m_tcp.pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(m_tcp.socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &Server::acceptPending);
    return true;
}

void Server::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(int(m_tcp.socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (outOfFiles(errno)) {
                m_acceptNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptPauseMs, this, [this] { m_acceptNotifier->setEnabled(true); });
            }
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        if (m_open.size() >= m_maxConnections && !dropOldestIdle()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            writeResponse(socket, Response::text(QStringLiteral("Busy"), 503), false);
            continue;
        }
        adopt(socket);
    }
}

bool Server::dropOldestIdle()
{
    for (const auto& p : std::as_const(m_open)) {
        if (!p->done && p->headerEnd < 0) {
            delete p->socket;  // takes its record out of m_open
            return true;
        }
    }
    return false;
}

void Server::adopt(QTcpSocket* socket)
{
    auto pending = std::make_shared<Pending>();
    Pending* p = pending.get();
    p->socket = socket;
    p->timer = new QTimer(socket);
    p->timer->setSingleShot(true);
    connect(p->timer, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    p->timer->start(m_timeouts.headMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, p] { readStep(p->socket, *p); });
    // A client slow to take its answer gets the same patience as one slow to send its body.
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, p] { p->timer->start(m_timeouts.idleMs); });
    connect(socket, &QObject::destroyed, this,
            [this, p] { m_open.removeIf([p](const std::shared_ptr<Pending>& o) { return o.get() == p; }); });
    m_open.append(std::move(pending));
}

qint64 Server::bodyLimit(const Request& request, qint64 length, bool* large) const
{
    *large = length > m_maxBody && m_largeBodyAllowed && m_largeBodyAllowed(request);
    return *large ? m_largeBodyMax : m_maxBody;
}

void Server::readStep(QTcpSocket* socket, Pending& p)
{
    QByteArray bytes = socket->readAll();
    // Whatever follows the answer is dropped as it comes, never kept.
    if (p.done)
        return;
    if (p.headerEnd < 0) {
        p.head += bytes;
        const qsizetype end = p.head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (p.head.size() > kMaxHead)
                refuse(p, 400, "Header too large");
            return;
        }
        p.headerEnd = end;
        bytes = p.head.mid(end + 4);
        p.head.truncate(end);
        if (!readHead(p))
            return;
        p.head = QByteArray();
    }
    if (p.req.method == "POST" && !readBody(p, bytes))
        return;
    answer(p);
}

bool Server::readHead(Pending& p)
{
    const bool wellFormed = parseHead(p.head, &p.req);
    if (!m_hosts.isEmpty() && !m_hosts.contains(p.req.headers.value("host").toLower()))
        return refuse(p, 403, "Forbidden");
    if (!wellFormed)
        return refuse(p, 400, "Bad request");
    if (p.req.method == "GET" || p.req.method == "HEAD")
        return true;  // a body, if any, is ignored
    if (p.req.method != "POST")
        return refuse(p, 405, "Method not allowed");

    bool ok = false;
    const qint64 length = p.req.headers.value("content-length").toLongLong(&ok, 10);
    if (!ok)
        return refuse(p, 411, "Content-Length required");
    bool large = false;
    if (length < 0 || length > bodyLimit(p.req, length, &large))
        return refuse(p, 413, "Too large");
    if (large) {
        p.spool = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quarn-body-XXXXXX"));
        if (!p.spool->open())
            return refuse(p, 500, "Cannot store the body");
        p.req.bodyFile = p.spool->fileName();  // asking for the name gives the file one
    }
    p.length = length;
    p.timer->start(m_timeouts.idleMs);
    if (p.req.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        p.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

bool Server::readBody(Pending& p, QByteArray bytes)
{
    if (bytes.isEmpty())
        return p.received == p.length;
    p.timer->start(m_timeouts.idleMs);
    bytes.truncate(p.length - p.received);  // anything after the body is not read
    if (p.spool) {
        if (p.spool->write(bytes) != bytes.size())
            return refuse(p, 500, "Cannot store the body");
    } else {
        // Grown as it arrives, never reserved: a declared length costs nothing until sent.
        p.req.body += bytes;
    }
    p.received += bytes.size();
    if (p.received < p.length)
        return false;
    if (p.spool && !p.spool->flush())
        return refuse(p, 500, "Cannot store the body");
    return true;
}

void Server::answer(Pending& p)
{
    p.done = true;
    p.req.remoteAddr = p.socket->peerAddress().toString();
    const Response response = m_handler(p.req);
    p.spool.reset();  // the body's file goes unless the handler took it
    const bool headOnly = p.req.method == "HEAD";
    p.req = Request();
    p.timer->start(m_timeouts.idleMs);
    writeResponse(p.socket, response, headOnly);
}

bool Server::refuse(Pending& p, int status, const char* text)
{
    p.done = true;
    p.spool.reset();
    p.timer->start(m_timeouts.idleMs);
    writeResponse(p.socket, Response::text(QString::fromLatin1(text), status), false);
    return false;
}

} // namespace http
