#pragma once

#include "http/HttpServer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QStringList>

#include <functional>
#include <optional>

class QSettings;

namespace quarn {

// The web application: one handler for every request the HTTP server reads.
class App {
public:
    struct User {
        int id = 0;
        QString name;
    };

    // An uploaded Access file kept between the import steps.
    struct Upload {
        int userId = 0;
        QString dir;
        QString file;
        QString name;
        QDateTime at;
        QJsonObject model;
        QStringList notes;
    };

    // Tells the time of uploads and their age; a test hands in a clock it can move forward.
    using Clock = std::function<QDateTime()>;

    explicit App(const QSettings& settings, Clock now = &QDateTime::currentDateTimeUtc);

    http::Response handle(const http::Request& request);
    // Whether the request may bring a body above the usual limit: an upload with a session cookie.
    bool takesLargeBody(const http::Request& request) const;

private:
    enum class Method { Get, Post };  // Get answers HEAD too
    // What a route reads of the body: nothing, the raw bytes of an uploaded file, or a JSON object.
    enum class Body { None, Upload, Json };
    struct Call {
        const http::Request& request;
        User user;         // empty on routes that need no session
        QJsonObject body;  // read on Json routes only
    };
    struct Route {
        Method method;
        QLatin1String path;
        bool session;
        Body body;
        http::Response (*handle)(App& app, const Call& call);
    };
    static const QList<Route>& routes();
    static const Route* findRoute(const http::Request& request);

    http::Response route(const http::Request& request);
    // No user when there is no valid session; `error` is set when the sessions could not be read.
    std::optional<User> currentUser(const http::Request& request, QString* error = nullptr);
    http::Response login(const QJsonObject& body);
    http::Response logout(const http::Request& request);
    http::Response staticFile(const QString& name);

    // Saved connections and the users' open databases.
    static QString targetName(int userId, int connectionId);
    // The open design database, or an invalid handle; `error` says why when an open one was
    // lost and cannot be opened again.
    QSqlDatabase target(const User& user, int connectionId, QString* error = nullptr);
    void forgetOpenDatabases(int userId);
    http::Response listConnections(const User& user);
    http::Response saveConnection(const User& user, const QJsonObject& body);
    http::Response deleteConnection(const User& user, const QJsonObject& body);
    http::Response openConnection(const User& user, const QJsonObject& body);

    // Sign-ins administration.
    http::Response listUsers(const User& user);
    http::Response addUser(const User& user, const QJsonObject& body);
    // The session `keptSession` stays when users change their own password; their others end.
    http::Response setPassword(const User& user, const QJsonObject& body, const QString& keptSession);
    http::Response removeUser(const User& user, const QJsonObject& body);

    // Design work on an open database.
    http::Response model(const User& user, const http::Request& request);
    http::Response saveLayout(const User& user, const QJsonObject& body);
    http::Response planChanges(const User& user, const QJsonObject& body, bool apply);
    http::Response script(const User& user, const QJsonObject& body);
    http::Response compare(const User& user, const QJsonObject& body);

    // Access import.
    http::Response importUpload(const User& user, const http::Request& request);
    http::Response importPlan(const User& user, const QJsonObject& body, bool apply);
    void forgetOldUploads();

    QMap<QString, Upload> m_uploads;
    QString m_mdbBin;
    QString m_mdbLib;
    bool m_secureCookie;
    int m_sessionHours;
    Clock m_now;
};

// The JSON error answer {"ok": false, "error": message}.
http::Response error(const QString& message, int status);
// SHA-256 of a session token's Latin-1 bytes: what the sessions table stores.
QByteArray tokenHash(const QString& token);
// The session token of the request's "quarn_session" cookie, empty when there is none.
QString sessionToken(const http::Request& request);
// The request body's top-level JSON object; anything else reads as an empty object.
QJsonObject jsonBody(const http::Request& request);
// A database error text as users see it: trimmed, at most 300 characters.
QString shortError(const QString& text);
// Random bytes from the system's secure source in URL-safe Base64 without padding.
QString randomToken(int bytes);

} // namespace quarn
