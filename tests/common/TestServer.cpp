/*
 * Runs the quarn binary as a child process and talks to it over HTTP on loopback. start makes a
 * fresh application database, writes a config with a free web port and launches. restart and kill
 * act on the same process and config. Every request goes through begin, which builds it and
 * returns a Later that owns its own network manager. send waits on that Later at once, while
 * postLater leaves the waiting to the caller.
 */
#include "TestServer.h"
#include "FreePort.h"
#include "TestDb.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

QJsonObject TestServer::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

bool TestServer::start(const QString& appDb, const QStringList& extraConfig)
{
    m_port = freePort();
    // The connection fresh returns is closed and unregistered at once, so the test holds nothing
    // open on the new database.
    testdb::fresh(appDb, appDb + "-app").close();
    QSqlDatabase::removeDatabase(appDb + "-app");
    // The web port and cookie setting come before the caller's lines, which are appended into the
    // same groups after them.
    m_config = testdb::writeConfig(m_dir.path(), appDb,
                                   QStringList{"web/port=" + QString::number(m_port), "web/secure_cookie=false"}
                                       + extraConfig);
    return launch();
}

bool TestServer::launch()
{
    // Without a log file the child's stderr passes through to the test. With one, output is
    // appended, so restarts add to the same file. Stdout stays captured for the banner check.
    if (m_log.isEmpty())
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        m_process.setStandardErrorFile(m_log, QIODevice::Append);
    m_process.start(QStringLiteral(QUARN_BIN), {"-c", m_config});
    // Readiness means some output within 20 seconds whose first line starts with "quarn ". Silence
    // or any other first line counts as failure.
    return m_process.waitForReadyRead(20000) && m_process.readLine().startsWith("quarn ");
}

bool TestServer::restart()
{
    // The same config and port are reused, so the new process serves the same application database
    // at the same address.
    m_process.terminate();
    m_process.waitForFinished(5000);
    return launch();
}

void TestServer::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

TestServer::~TestServer()
{
    // Asks the process to end and waits up to five seconds for it.
    m_process.terminate();
    m_process.waitForFinished(5000);
}

QByteArray TestServer::addAndSignIn(const QString& name, const QString& password)
{
    QProcess add;
    // --add-user reads the password from standard input. It is written, stdin is closed so the
    // tool sees end of input, and the tool is awaited before the HTTP sign-in.
    add.start(QStringLiteral(QUARN_BIN), {"-c", m_config, "--add-user", name});
    add.write(password.toUtf8() + "\n");
    add.closeWriteChannel();
    add.waitForFinished(20000);
    const Reply reply = post("/api/login", {{"username", name}, {"password", password}});
    // Header names are lower-cased by Later::wait, hence "set-cookie". "quarn_session=abc;
    // HttpOnly" gives "quarn_session=abc". With no header, left(-1) of an empty value returns
    // empty.
    const QByteArray set = reply.headers.value("set-cookie");
    return set.left(set.indexOf(';'));
}

TestServer::Reply TestServer::get(const QString& pathAndQuery, const QByteArray& cookie) const
{
    return send("GET", pathAndQuery, {}, cookie, {});
}

TestServer::Reply TestServer::post(const QString& path, const QJsonObject& body, const QByteArray& cookie) const
{
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), cookie, {});
}

TestServer::Reply TestServer::postRaw(const QString& path, const QByteArray& body, const QByteArray& cookie,
                                      const QMap<QByteArray, QByteArray>& headers) const
{
    return send("POST", path, body, cookie, headers);
}

TestServer::Later TestServer::postLater(const QString& path, const QJsonObject& body, const QByteArray& cookie) const
{
    return begin("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), cookie, {});
}

TestServer::Reply TestServer::send(const QByteArray& method, const QString& path, const QByteArray& body,
                                   const QByteArray& cookie, const QMap<QByteArray, QByteArray>& headers) const
{
    return begin(method, path, body, cookie, headers).wait();
}

TestServer::Later TestServer::begin(const QByteArray& method, const QString& path, const QByteArray& body,
                                    const QByteArray& cookie, const QMap<QByteArray, QByteArray>& headers) const
{
    Later later;
    // The shared pointer keeps the manager alive in the returned Later and its copies after this
    // function ends. The reply is owned by this manager.
    later.m_manager = std::make_shared<QNetworkAccessManager>();
    QNetworkAccessManager& manager = *later.m_manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    // Long server work gets two minutes. Redirects are not followed, so tests see the 3xx status
    // and its headers.
    request.setTransferTimeout(120000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (method == "POST") {
        // Every POST carries x-quarn: 1 and a JSON content type. Headers passed by the caller are
        // set after these.
        request.setRawHeader("x-quarn", "1");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    // GET and POST both go through sendCustomRequest; for GET the body is empty.
    later.m_reply = manager.sendCustomRequest(request, method, body);
    return later;
}

// Spins a local event loop until the reply finishes, which also lets a request that was queued
// without a running loop actually go out. A transport failure still gives a Reply, with status 0
// when no HTTP status arrived.
TestServer::Reply TestServer::Later::wait()
{
    QNetworkReply* reply = m_reply;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    result.body = reply->readAll();
    // The reply is freed once control returns to an event loop and m_reply keeps pointing at it,
    // so each Later is waited on at most once.
    reply->deleteLater();
    return result;
}
