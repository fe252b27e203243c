#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// A real quarn process on a free loopback port, with its own application database in the
// test cluster, spoken to over HTTP.
class TestServer {
public:
    struct Reply {
        int status = 0;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };

    // A request sent now whose answer is read later, so that a test can act while the server works.
    class Later {
    public:
        Reply wait();
    private:
        friend class TestServer;
        std::shared_ptr<QNetworkAccessManager> m_manager;
        QNetworkReply* m_reply = nullptr;
    };

    // Sends the server's log to `file` instead of the test's standard error; call before start.
    void logTo(const QString& file) { m_log = file; }

    // Creates the application database `appDb` afresh, writes the configuration (plus the
    // given "group/key=value" lines) and starts the server; false when it did not come up.
    bool start(const QString& appDb, const QStringList& extraConfig = {});
    ~TestServer();

    // Adds a sign-in through the command line and returns its session cookie after signing in.
    QByteArray addAndSignIn(const QString& name, const QString& password = QStringLiteral("a long password"));

    // Starts the server again on the same application database, as after a crash or an update.
    bool restart();
    // Ends the process at once (SIGKILL): nothing of it runs to the end.
    void kill();

    Reply get(const QString& pathAndQuery, const QByteArray& cookie = {}) const;
    Later postLater(const QString& path, const QJsonObject& body, const QByteArray& cookie) const;
    Reply post(const QString& path, const QJsonObject& body, const QByteArray& cookie = {}) const;
    Reply postRaw(const QString& path, const QByteArray& body, const QByteArray& cookie,
                  const QMap<QByteArray, QByteArray>& headers = {}) const;

    quint16 port() const { return m_port; }
    QString config() const { return m_config; }

private:
    bool launch();
    Later begin(const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& cookie,
                const QMap<QByteArray, QByteArray>& headers) const;
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body,
               const QByteArray& cookie, const QMap<QByteArray, QByteArray>& headers) const;

    QTemporaryDir m_dir;
    QString m_config;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_log;
};
