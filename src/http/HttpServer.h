#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QHostAddress;
class QJsonObject;
class QTcpSocket;

// A small HTTP/1.1 server: one request per connection, the whole body in memory.
namespace http {

struct Request {
    QByteArray method;
    QString path;
    QMap<QString, QString> query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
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

class Server : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const Request&)>;
    using Predicate = std::function<bool(const Request&)>;

    Server(Handler handler, QObject* parent, qint64 maxBody);

    void allowLargeBodies(qint64 max, Predicate predicate);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const { return m_tcp.serverPort(); }

private:
    struct Pending;

    void onNewConnection();
    void readStep(QTcpSocket* socket, Pending& pending);
    qint64 bodyLimit(const Request& request, qint64 length) const;

    QTcpServer m_tcp;
    Handler m_handler;
    qint64 m_maxBody;
    qint64 m_largeBodyMax = 0;
    Predicate m_largeBodyAllowed;
};

} // namespace http
