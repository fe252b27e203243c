/*
 * Answers every HTTP request of the web application and holds its sign-in logic. handle checks
 * that the own database can be reached, deletes expired sessions about once an hour and passes the
 * request to route. route finds the entry in the static route table, checks the session and reads
 * the body as that entry says, then calls its handler. handle then adds the security headers to
 * whatever came back. Sign-in stores only the SHA-256 of a random token with its expiry, and the
 * raw token goes to the browser in a cookie; sign-out drops the cached session, deletes the row
 * and clears the cookie.
 */
#include "web/App.h"

#include "common/Db.h"
#include "common/Password.h"
#include "common/Reconnect.h"
#include "web/BodyCoding.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

// The cookie carries the raw token; the server keeps only its hash, as tokenHash is used both when
// storing and when looking up a session.
const QString kSessionCookie = QStringLiteral("quarn_session");
// handle runs the sweep on the first request that can reach the database at or after
// m_nextSessionSweep, so sweeps are at least an hour apart.
constexpr qint64 kSessionSweepSeconds = 60 * 60;
// Sent on every answer: content and frames come only from this server, images may also come from
// blob: and data: URLs, no page may frame this one, and forms post only back here.
const QByteArray kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

// Unknown names are verified against this so that they cost as much as a wrong password.
const QString& dummyHash()
{
    // A function-local static, so the hash is computed once, on first use, and then reused for
    // every unknown name.
    static const QString hash = password::hash(QStringLiteral("quarn dummy password for unknown names"));
    return hash;
}

// Chosen by suffix alone: "app.js" gives text/javascript, while any other suffix, or none, is
// served as HTML.
QByteArray contentTypeFor(const QString& name)
{
    if (name.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    return "text/html; charset=utf-8";
}

// What every request but a static file answers while the own database cannot be reached: the
// pages as text, the API as its JSON error.
http::Response ownDatabaseDown(const QString& path)
{
    const QString message =
        QStringLiteral("Quarnel cannot reach its own database right now. It tries again with each request.");
    // Both kinds of answer carry status 503, so the later check in handle leaves them as they are.
    return path.startsWith(QLatin1String("/api/")) ? error(message, 503) : http::Response::text(message, 503);
}

bool guardPasses(const http::Request& request)
{
    if (request.headers.value("x-quarn") != "1")
        return false;
    const QByteArray origin = request.headers.value("origin");
    return origin.isEmpty() || origin.endsWith("://" + request.headers.value("host"));
}

} // namespace

http::Response error(const QString& message, int status)
{
    return http::Response::json({{"ok", false}, {"error", message}}, status);
}

QByteArray tokenHash(const QString& token)
{
    return QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256);
}

QString sessionToken(const http::Request& request)
{
    return http::parseCookies(request).value(kSessionCookie);
}

QJsonObject jsonBody(const http::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QString shortError(const QString& text)
{
    return text.trimmed().left(300);
}

QString randomToken(int bytes)
{
    // For example, 32 bytes give 43 characters (256 bits at 6 bits per character, rounded up),
    // with no '=' padding.
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Settings are read once. Sizes given in MB are shifted left by 20 to get bytes, so 512 becomes
// 536870912. m_sessions is built from m_sessionHours and m_now, and C++ initialises members in
// declaration order, so those two must be declared before it.
App::App(const QSettings& settings, Clock now)
    : m_mdbBin(settings.value("import/mdbtools", "/usr/bin").toString())
    , m_mdbLib(settings.value("import/mdbtools_lib").toString())
    , m_secureCookie(settings.value("web/secure_cookie", true).toBool())
    , m_sessionHours(settings.value("web/session_hours", 12).toInt())
    , m_uploadMax(settings.value("import/max_mb", 512).toLongLong() << 20)
    , m_designMax(settings.value("web/max_design_mb", 256).toLongLong() << 20)
    , m_now(std::move(now))
    , m_sessions(m_sessionHours, m_now)
{
    // This also sets m_nextSessionSweep, which handle compares with the clock on every request.
    deleteExpiredSessions();
}

// Expired rows are never matched again; they are only kept from piling up.
void App::deleteExpiredSessions()
{
    QSqlQuery remove;
    // The application's clock, as the sessions' own expiry follows it.
    remove.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE expires_at <= ?"));
    remove.addBindValue(m_now());
    db::exec(remove);
    // The next sweep time moves an hour ahead even when the delete failed.
    m_nextSessionSweep = m_now().addSecs(kSessionSweepSeconds);
}

http::Response App::handle(const http::Request& request)
{
    m_sessions.watchSignOuts();
    // A handler takes a failed query for "nothing found"; when the reason was that the own
    // database could not be reached, the answer says so instead.
    const bool needsDatabase = !request.path.startsWith(QLatin1String("/static/"));
    // The evaluation stops early: static files never touch the database, and a reconnect is tried
    // only when reachable() reports false.
    const bool reachable = !needsDatabase || db::reachable() || db::reconnect();
    // Sweeping only when the database answers keeps a DELETE from being sent to a database that is
    // down.
    if (reachable && m_now() >= m_nextSessionSweep)
        deleteExpiredSessions();
    http::Response response = reachable ? route(request) : ownDatabaseDown(request.path);
    // An answer that already tells of a lost database (a design one lost while applying) stays.
    if (needsDatabase && !db::reachable() && response.status != 503)
        response = ownDatabaseDown(request.path);
    // These headers go on every answer, including errors, redirects and static files.
    response.headers["Content-Security-Policy"] = kContentSecurityPolicy;
    response.headers["X-Content-Type-Options"] = "nosniff";
    response.headers["Referrer-Policy"] = "no-referrer";
    // Static files keep the Cache-Control that staticFile set. Every other answer, whether API
    // data or the pages served for "/" and "/login", is marked no-store.
    if (!request.path.startsWith(QLatin1String("/static/")))
        response.headers["Cache-Control"] = "no-store";
    return response;
}

// Every route but the static files. Routes without a session are matched before the session
// check; a body is read as JSON only where the route says so, so an upload is never parsed.
const QList<App::Route>& App::routes()
{
    using M = Method;
    using B = Body;
    // Built once, on first use. Each entry gives the method, the exact path, whether a session is
    // needed, how to read the body, and the handler. findRoute takes the first entry whose method
    // and path match.
    static const QList<Route> table = {
        {M::Get, QLatin1String("/login"), false, B::None,
         [](App& app, const Call& call) {
             // "/login" and "/" need no session in the table because they check it themselves and
             // redirect instead of answering 401. A 303 makes the browser follow with a GET.
             if (app.currentUser(call.request))
                 return http::Response::redirect("/", 303);
             return app.staticFile("login.html");
         }},
        {M::Get, QLatin1String("/"), false, B::None,
         [](App& app, const Call& call) {
             if (!app.currentUser(call.request))
                 return http::Response::redirect("/login", 303);
             return app.staticFile("index.html");
         }},
        {M::Get, QLatin1String("/api/me"), true, B::None,
         [](App&, const Call& call) { return http::Response::json({{"name", call.user.name}, {"version", "0.1"}}); }},
        {M::Get, QLatin1String("/api/users"), true, B::None,
         [](App& app, const Call& call) { return app.listUsers(call.user); }},
        {M::Get, QLatin1String("/api/connections"), true, B::None,
         [](App& app, const Call& call) { return app.listConnections(call.user); }},
        {M::Get, QLatin1String("/api/model"), true, B::None,
         [](App& app, const Call& call) { return app.model(call.user, call.request); }},
        {M::Get, QLatin1String("/api/applies"), true, B::None,
         [](App& app, const Call& call) { return app.listApplies(call.user, call.request); }},
        {M::Get, QLatin1String("/api/applies/steps"), true, B::None,
         [](App& app, const Call& call) { return app.applySteps(call.user, call.request); }},
        {M::Get, QLatin1String("/api/applies/sql"), true, B::None,
         [](App& app, const Call& call) { return app.applySql(call.user, call.request); }},

        {M::Post, QLatin1String("/api/login"), false, B::Json,
         [](App& app, const Call& call) { return app.login(call.body); }},
        {M::Post, QLatin1String("/api/logout"), false, B::None,
         [](App& app, const Call& call) { return app.logout(call.request); }},
        {M::Post, QLatin1String("/api/import/upload"), true, B::Upload,
         [](App& app, const Call& call) { return app.importUpload(call.user, call.request); }},
        {M::Post, QLatin1String("/api/connections/save"), true, B::Json,
         [](App& app, const Call& call) { return app.saveConnection(call.user, call.body); }},
        {M::Post, QLatin1String("/api/connections/delete"), true, B::Json,
         [](App& app, const Call& call) { return app.deleteConnection(call.user, call.body); }},
        {M::Post, QLatin1String("/api/open"), true, B::Json,
         [](App& app, const Call& call) { return app.openConnection(call.user, call.body); }},
        {M::Post, QLatin1String("/api/layout"), true, B::Design,
         [](App& app, const Call& call) { return app.saveLayout(call.user, call.body); }},
        {M::Post, QLatin1String("/api/users/add"), true, B::Json,
         [](App& app, const Call& call) { return app.addUser(call.user, call.body); }},
        {M::Post, QLatin1String("/api/users/password"), true, B::Json,
         [](App& app, const Call& call) { return app.setPassword(call.user, call.body, sessionToken(call.request)); }},
        {M::Post, QLatin1String("/api/users/remove"), true, B::Json,
         [](App& app, const Call& call) { return app.removeUser(call.user, call.body); }},
        {M::Post, QLatin1String("/api/plan"), true, B::Design,
         [](App& app, const Call& call) { return app.planChanges(call.user, call.body, false); }},
        {M::Post, QLatin1String("/api/apply"), true, B::Design,
         [](App& app, const Call& call) { return app.planChanges(call.user, call.body, true); }},
        {M::Post, QLatin1String("/api/script"), true, B::Design,
         [](App& app, const Call& call) { return app.script(call.user, call.body); }},
        {M::Post, QLatin1String("/api/compare"), true, B::Design,
         [](App& app, const Call& call) { return app.compare(call.user, call.body); }},
        {M::Post, QLatin1String("/api/import/plan"), true, B::Design,
         [](App& app, const Call& call) { return app.importPlan(call.user, call.body, false); }},
        {M::Post, QLatin1String("/api/import/apply"), true, B::Design,
         [](App& app, const Call& call) { return app.importPlan(call.user, call.body, true); }},
        {M::Get, QLatin1String("/api/import/progress"), true, B::None,
         [](App& app, const Call& call) { return app.importProgress(call.user, call.request); }},
        {M::Post, QLatin1String("/api/import/stop"), true, B::Json,
         [](App& app, const Call& call) { return app.importStop(call.user, call.body); }},
    };
    return table;
}

const App::Route* App::findRoute(const http::Request& request)
{
    // Every method other than POST is matched as Get, so a HEAD request finds the Get routes.
    const Method method = request.method == "POST" ? Method::Post : Method::Get;
    for (const Route& route : routes()) {
        // The path must match exactly: "/api/me/" does not find "/api/me". The query string is not
        // part of the path.
        if (route.method == method && route.path == request.path)
            return &route;
    }
    return nullptr;
}

bool App::takesLargeBody(const http::Request& request)
{
    // The session itself, not the mere cookie: a forged one must not make the server take
    // hundreds of megabytes before it answers 401.
    const Route* found = findRoute(request);
    // Only routes that read an upload or a design may go above the usual limit.
    if (!found || (found->body != Body::Upload && found->body != Body::Design))
        return false;
    // A missing or non-numeric Content-Length reads as 0, which is under any limit, so the session
    // check alone decides.
    const qint64 length = request.headers.value("content-length").toLongLong();
    // The size check comes first, so a body over the limit is refused without any session lookup.
    return length <= (found->body == Body::Upload ? m_uploadMax : m_designMax) && currentUser(request).has_value();
}

qint64 App::largestBody() const
{
    // With the defaults this is the upload limit: 512 MB against 256 MB for designs.
    return qMax(m_uploadMax, m_designMax);
}

http::Response App::route(const http::Request& request)
{
    if (request.path.startsWith(QLatin1String("/static/")))
        return staticFile(request.path.mid(8));
    // The guard applies to every POST, sign-in included, before any route lookup.
    if (request.method == "POST" && !guardPasses(request))
        return error("forbidden", 403);

    const Route* found = findRoute(request);
    Call call{request, {}, {}};
    // Without a session even an unknown path answers 401, so that nothing tells what exists.
    if (!found || found->session) {
        QString failure;
        const std::optional<User> user = currentUser(request, &failure);
        // A failure to read the sessions answers 500 rather than 401, so a database fault is not
        // shown to the user as being signed out.
        if (!failure.isEmpty())
            return error(failure, 500);
        if (!user)
            return error("not signed in", 401);
        call.user = *user;
    }
    if (!found)
        return error("not found", 404);
    // Only designs are worth compressing; elsewhere a coding would be read as garbage.
    if (found->body != Body::Design && bodyEncoded(request))
        return error("unsupported content encoding", 415);
    if (found->body == Body::Json)
        call.body = jsonBody(request);
    if (found->body == Body::Design) {
        // readLargeJson returns an answer only when it refuses the body; otherwise it fills
        // call.body.
        if (std::optional<http::Response> refused = readLargeJson(request, m_designMax, &call.body))
            return *refused;
    }
    // A request for a database that an import is writing to (opening, deleting or changing it
    // included) would pull the connection from under the import.
    const int connection = found->body == Body::Json || found->body == Body::Design
        ? call.body.value("connection").toInt()
        : request.query.value(QStringLiteral("connection")).toInt();
    // The body's "id" is checked as well, because the connection routes name their connection by
    // "id". The check runs only on session routes, since call.user is empty on the others.
    if (found->session && (importRunsOn(call.user.id, connection) || importRunsOn(call.user.id, call.body.value("id").toInt())))
        return importBusy();
    return found->handle(*this, call);
}

std::optional<App::User> App::currentUser(const http::Request& request, QString* error)
{
    const QString token = sessionToken(request);
    // Without a cookie no cache or database lookup is made.
    if (token.isEmpty())
        return std::nullopt;
    // The cache is searched by the token's hash, never by the raw token.
    const std::optional<SessionCache::Session> session = m_sessions.find(tokenHash(token), error);
    if (!session)
        return std::nullopt;
    return User{session->userId, session->name};
}

http::Response App::login(const QJsonObject& body)
{
    // The name is trimmed but the password is not, so leading or trailing spaces in a password
    // count.
    const QString name = body.value("username").toString().trimmed();
    const QString password = body.value("password").toString();
    const QDateTime now = m_now();
    // Throttling is keyed by the trimmed name and checked before any query. A non-zero wait is
    // sent back in seconds in Retry-After.
    if (const qint64 wait = m_throttle.waitSeconds(name, now)) {
        http::Response refusal = error("Too many attempts. Wait a minute and try again.", 429);
        refusal.headers["Retry-After"] = QByteArray::number(wait);
        return refusal;
    }

    QSqlQuery find;
    // lower() on both sides makes "Admin" and "admin" find the same row.
    find.prepare(QStringLiteral("SELECT id, password_hash FROM quarn.users WHERE lower(username) = lower(?)"));
    find.addBindValue(name);
    if (!db::exec(find))
        return error("could not sign in", 500);
    const bool found = find.next();
    const bool verified = password::verify(password, found ? find.value(1).toString() : dummyHash());
    // An unknown name and a wrong password get the same text and the same throttle count, so the
    // answer does not tell whether the name exists.
    if (!found || !verified) {
        m_throttle.failed(name, now);
        return error("Wrong name or password.", 401);
    }
    // A success clears the failures recorded for this name.
    m_throttle.succeeded(name);

    const QString token = randomToken(32);
    QSqlQuery insert;
    // The application's clock, as every later renewal and check of the session follows it.
    insert.prepare(QStringLiteral("INSERT INTO quarn.sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)"));
    insert.addBindValue(tokenHash(token));
    insert.addBindValue(find.value(0).toInt());
    // With the default of 12 hours the session expires 43200 seconds after sign-in.
    insert.addBindValue(now.addSecs(qint64(m_sessionHours) * 3600));
    // Without a stored session the cookie would name nothing: report the failure instead.
    if (!db::exec(insert))
        return error("could not sign in", 500);

    http::Response response = http::Response::json({{"ok", true}});
    // HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps cross-site
    // requests from sending it. With no Max-Age the cookie lasts only as long as the browser
    // session, and the stored expiry still decides on the server.
    QByteArray cookie = kSessionCookie.toLatin1() + "=" + token.toLatin1()
        + "; Path=/; HttpOnly; SameSite=Strict";
    // Secure is on by default; with it the browser sends the cookie only over HTTPS.
    if (m_secureCookie)
        cookie += "; Secure";
    response.headers["Set-Cookie"] = cookie;
    return response;
}

http::Response App::logout(const http::Request& request)
{
    // /api/logout needs no session, so the token may be empty or unknown.
    const QString token = sessionToken(request);
    // The user's open databases are closed first, because currentUser can find the user only while
    // the session still exists.
    if (const std::optional<User> user = currentUser(request))
        forgetOpenDatabases(user->id);
    // The cached entry goes even when the DELETE that follows fails.
    m_sessions.forget(tokenHash(token));
    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE token_hash = ?"));
    remove.addBindValue(tokenHash(token));
    // The cookie goes either way; a session row that stays would still let its token in.
    http::Response response = db::exec(remove) ? http::Response::json({{"ok", true}})
                                                : error("could not sign out", 500);
    // Max-Age=0 makes the browser drop the cookie; the other attributes match those set at
    // sign-in.
    response.headers["Set-Cookie"] = kSessionCookie.toLatin1()
        + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    return response;
}

http::Response App::staticFile(const QString& name)
{
    // Files are read from the Qt resource folder ":/web/", not from disk.
    QFile file(QStringLiteral(":/web/") + name);
    // An empty name would open the resource folder itself.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))
        || !file.open(QIODevice::ReadOnly))
        return http::Response::text("Not found", 404);
    http::Response response;
    response.contentType = contentTypeFor(name);
    response.body = file.readAll();
    // Other files must be revalidated before each reuse. HTML gets nothing here, and handle adds
    // no-store when it was served for "/" or "/login".
    if (!name.endsWith(QLatin1String(".html")))
        response.headers["Cache-Control"] = "no-cache";
    return response;
}

} // namespace quarn
