#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

class QHostAddress;
class QJsonObject;
class QSocketNotifier;
class QTcpSocket;

// A small HTTP/1.1 server: one request per connection. Bodies are held in memory, except the
// large ones a predicate allows, which go to a file as they arrive.
namespace http {

struct Request {
    QByteArray method;
    QString path;
    QMap<QString, QString> query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    // A large body is written to this file instead of `body`. The file is removed once the
    // handler returns, unless the handler moved it elsewhere.
    QString bodyFile;
    QString remoteAddr;
};

struct Response {
    int status = 200;
    QByteArray contentType;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    static Response html(const QString& text, int status = 200);
    static Response text(const QString& text, int status = 200);
    static Response json(const QJsonObject& object, int status = 200);
    static Response redirect(const QString& location, int status = 302);
};

QMap<QString, QString> parseCookies(const Request& request);

// The "Host" values a browser sends for this computer's loopback names at `port`.
QList<QByteArray> loopbackHosts(quint16 port);

class Server : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const Request&)>;
    using Predicate = std::function<bool(const Request&)>;

    // How long a client may take: to send its whole head, and between two pieces of its body
    // (or of reading the answer). Beyond them the connection is dropped.
    struct Timeouts {
        int headMs = 15000;
        int idleMs = 60000;
    };

    Server(Handler handler, QObject* parent, qint64 maxBody);
    ~Server() override;

    void allowLargeBodies(qint64 max, Predicate predicate);
    // Requests whose "Host" is none of these are refused before anything else; a page on
    // another name that resolves to this computer must not reach the handler.
    void requireHosts(const QList<QByteArray>& hosts);
    void setTimeouts(Timeouts timeouts);
    // At most this many open connections; beyond it the oldest one still sending its head
    // is dropped, or the newcomer is refused when none is.
    void setMaxConnections(int max);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const { return m_tcp.serverPort(); }
    int openConnections() const { return int(m_open.size()); }

private:
    struct Pending;

    void acceptPending();
    void adopt(QTcpSocket* socket);
    void readStep(QTcpSocket* socket, Pending& pending);
    // Each false when the request is not complete yet or was refused.
    bool readHead(Pending& pending);
    bool readBody(Pending& pending, QByteArray bytes);
    void answer(Pending& pending);
    bool refuse(Pending& pending, int status, const char* text);
    qint64 bodyLimit(const Request& request, qint64 length, bool* large) const;
    bool dropOldestIdle();

    QTcpServer m_tcp;
    Handler m_handler;
    qint64 m_maxBody;
    qint64 m_largeBodyMax = 0;
    Predicate m_largeBodyAllowed;
    QList<QByteArray> m_hosts;
    Timeouts m_timeouts;
    int m_maxConnections = 512;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QList<std::shared_ptr<Pending>> m_open;  // in the order they were accepted
};

} // namespace http
