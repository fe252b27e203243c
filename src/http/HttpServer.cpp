#include "http/HttpServer.h"

#include "http/RequestHead.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace http {

namespace {

constexpr qsizetype kMaxHead = 65536;
const char* const kDone = "done";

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

// Marks the connection finished so that nothing more on it is read or answered.
void finish(QTcpSocket* socket)
{
    socket->setProperty(kDone, true);
}

void refuse(QTcpSocket* socket, int status, const char* text)
{
    finish(socket);
    writeResponse(socket, Response::text(QString::fromLatin1(text), status), false);
}

} // namespace

struct Server::Pending {
    QByteArray buf;
    qsizetype headerEnd = -1;
    qint64 length = 0;
    Request req;
};

Server::Server(Handler handler, QObject* parent, qint64 maxBody)
    : QObject(parent), m_handler(std::move(handler)), m_maxBody(maxBody)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

void Server::allowLargeBodies(qint64 max, Predicate predicate)
{
    m_largeBodyMax = max;
    m_largeBodyAllowed = std::move(predicate);
}

bool Server::listen(const QHostAddress& address, quint16 port)
{
    return m_tcp.listen(address, port);
}

void Server::onNewConnection()
{
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The record lives in the connection (the socket is its context), so it goes with it.
        auto pending = std::make_shared<Pending>();
        connect(socket, &QTcpSocket::readyRead, socket,
                [this, socket, pending] { readStep(socket, *pending); });
    }
}

qint64 Server::bodyLimit(const Request& request, qint64 length) const
{
    if (length > m_maxBody && m_largeBodyAllowed && m_largeBodyAllowed(request))
        return m_largeBodyMax;
    return m_maxBody;
}

void Server::readStep(QTcpSocket* socket, Pending& p)
{
    if (socket->property(kDone).toBool())
        return;
    p.buf += socket->readAll();

    if (p.headerEnd < 0) {
        const qsizetype end = p.buf.indexOf("\r\n\r\n");
        if (end < 0) {
            if (p.buf.size() > kMaxHead)
                refuse(socket, 400, "Header too large");
            return;
        }
        p.headerEnd = end;
        if (!parseHead(p.buf.left(end), &p.req)) {
            refuse(socket, 400, "Bad request");
            return;
        }
        if (p.req.method == "POST") {
            bool ok = false;
            const qint64 length = p.req.headers.value("content-length").toLongLong(&ok, 10);
            if (!ok) {
                refuse(socket, 411, "Content-Length required");
                return;
            }
            if (length < 0 || length > bodyLimit(p.req, length)) {
                refuse(socket, 413, "Too large");
                return;
            }
            p.length = length;
            if (p.req.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        } else if (p.req.method != "GET" && p.req.method != "HEAD") {
            refuse(socket, 405, "Method not allowed");
            return;
        }
    }

    if (p.req.method == "POST") {
        const qsizetype bodyStart = p.headerEnd + 4;
        if (p.buf.size() - bodyStart < p.length)
            return;
        p.req.body = p.buf.mid(bodyStart, p.length);
    }

    p.buf.clear();
    finish(socket);
    p.req.remoteAddr = socket->peerAddress().toString();
    writeResponse(socket, m_handler(p.req), p.req.method == "HEAD");
}

} // namespace http
