#pragma once

#include "http/HttpServer.h"
#include "web/SessionCache.h"
#include "web/SignInThrottle.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QStringList>

#include <QObject>

#include <functional>
#include <memory>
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

    // An import that runs while the server answers other requests; the client follows it by id.
    struct ImportJob {
        int userId = 0;
        QString target;     // the open database it writes to, busy until it ends
        QString table;      // whose rows are being copied
        qint64 copied = 0;  // rows of every table so far
        qint64 total = 0;
        bool stop = false;  // asked to stop: it rolls back at the next batch
        bool done = false;
        http::Response answer;  // once done
        std::function<void(ImportJob&)> work;
    };

    // Tells the time of uploads and their age; a test hands in a clock it can move forward.
    using Clock = std::function<QDateTime()>;

    explicit App(const QSettings& settings, Clock now = &QDateTime::currentDateTimeUtc);

    http::Response handle(const http::Request& request);
    // Whether the request may bring a body above the usual limit: an upload or a design of a
    // signed-in user, within that route's own limit. Asked on the head alone, before any of the
    // body is read.
    bool takesLargeBody(const http::Request& request);
    // The larger of the upload and the design limits: what the server may have to read at most.
    qint64 largestBody() const;

private:
    enum class Method { Get, Post };  // Get answers HEAD too
    // What a route reads of the body: nothing, the raw bytes of an uploaded file, a JSON object,
    // or a design: a JSON object that may be large and may come gzip-compressed.
    enum class Body { None, Upload, Json, Design };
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
    void deleteExpiredSessions();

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
    QString startImport(const User& user, const QString& target, qint64 total, std::function<void(ImportJob&)> work);
    void runImportJob(const QString& id);
    http::Response importProgress(const User& user, const http::Request& request);
    http::Response importStop(const User& user, const QJsonObject& body);
    bool importRunsOn(int userId, int connectionId) const;

    // The history of applies: `recorded` runs an apply and keeps what it did, succeeded or not.
    http::Response recorded(const User& user, int connectionId, const QSqlDatabase& db, const QString& kind,
                            const QJsonArray& steps, const QByteArray& hash, const std::function<http::Response()>& run);
    // Keeps one apply's record, once its answer is known (an import's when its job ends).
    void recordApply(const User& user, int connectionId, const QString& database, const QString& kind,
                     const QJsonArray& steps, const QByteArray& hash, const QDateTime& started, qint64 ms,
                     const http::Response& answer);
    http::Response listApplies(const User& user, const http::Request& request);
    http::Response applySteps(const User& user, const http::Request& request);
    http::Response applySql(const User& user, const http::Request& request);

    QMap<QString, Upload> m_uploads;
    QMap<QString, std::shared_ptr<ImportJob>> m_jobs;
    bool m_importing = false;  // one import at a time; the others wait their turn
    QObject m_jobTimers;       // owns the timers that start imports, so none outlives the app
    QString m_mdbBin;
    QString m_mdbLib;
    bool m_secureCookie;
    int m_sessionHours;
    qint64 m_uploadMax;
    qint64 m_designMax;
    Clock m_now;
    SignInThrottle m_throttle;
    QDateTime m_nextSessionSweep;
    SessionCache m_sessions;
};

// The JSON error answer {"ok": false, "error": message}.
http::Response error(const QString& message, int status);
// The answer to a request for a database that an import is writing to.
http::Response importBusy();
// SHA-256 of a session token's Latin-1 bytes: what the sessions table stores.
QByteArray tokenHash(const QString& token);
// The session token of the request's "quarn_session" cookie, empty when there is none.
QString sessionToken(const http::Request& request);
// The request body's top-level JSON object; anything else reads as an empty object.
QJsonObject jsonBody(const http::Request& request);
// Whether the connection is one of the sign-in's own.
bool ownsConnection(int userId, int connectionId);
// A database error text as users see it: trimmed, at most 300 characters.
QString shortError(const QString& text);
// Random bytes from the system's secure source in URL-safe Base64 without padding.
QString randomToken(int bytes);

} // namespace quarn
