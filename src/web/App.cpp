#include "web/App.h"

#include "common/Db.h"
#include "common/Password.h"
#include "common/Reconnect.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

const QString kSessionCookie = QStringLiteral("quarn_session");
const QByteArray kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

// Unknown names are verified against this so that they cost as much as a wrong password.
const QString& dummyHash()
{
    static const QString hash = password::hash(QStringLiteral("quarn dummy password for unknown names"));
    return hash;
}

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
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

App::App(const QSettings& settings, Clock now)
    : m_mdbBin(settings.value("import/mdbtools", "/usr/bin").toString())
    , m_mdbLib(settings.value("import/mdbtools_lib").toString())
    , m_secureCookie(settings.value("web/secure_cookie", true).toBool())
    , m_sessionHours(settings.value("web/session_hours", 12).toInt())
    , m_now(std::move(now))
{
}

http::Response App::handle(const http::Request& request)
{
    // A handler takes a failed query for "nothing found"; when the reason was that the own
    // database could not be reached, the answer says so instead.
    const bool needsDatabase = !request.path.startsWith(QLatin1String("/static/"));
    http::Response response = !needsDatabase || db::reachable() || db::reconnect()
        ? route(request)
        : ownDatabaseDown(request.path);
    if (needsDatabase && !db::reachable())
        response = ownDatabaseDown(request.path);
    response.headers["Content-Security-Policy"] = kContentSecurityPolicy;
    response.headers["X-Content-Type-Options"] = "nosniff";
    response.headers["Referrer-Policy"] = "no-referrer";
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
    static const QList<Route> table = {
        {M::Get, QLatin1String("/login"), false, B::None,
         [](App& app, const Call& call) {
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
        {M::Post, QLatin1String("/api/layout"), true, B::Json,
         [](App& app, const Call& call) { return app.saveLayout(call.user, call.body); }},
        {M::Post, QLatin1String("/api/users/add"), true, B::Json,
         [](App& app, const Call& call) { return app.addUser(call.user, call.body); }},
        {M::Post, QLatin1String("/api/users/password"), true, B::Json,
         [](App& app, const Call& call) { return app.setPassword(call.user, call.body, sessionToken(call.request)); }},
        {M::Post, QLatin1String("/api/users/remove"), true, B::Json,
         [](App& app, const Call& call) { return app.removeUser(call.user, call.body); }},
        {M::Post, QLatin1String("/api/plan"), true, B::Json,
         [](App& app, const Call& call) { return app.planChanges(call.user, call.body, false); }},
        {M::Post, QLatin1String("/api/apply"), true, B::Json,
         [](App& app, const Call& call) { return app.planChanges(call.user, call.body, true); }},
        {M::Post, QLatin1String("/api/script"), true, B::Json,
         [](App& app, const Call& call) { return app.script(call.user, call.body); }},
        {M::Post, QLatin1String("/api/compare"), true, B::Json,
         [](App& app, const Call& call) { return app.compare(call.user, call.body); }},
        {M::Post, QLatin1String("/api/import/plan"), true, B::Json,
         [](App& app, const Call& call) { return app.importPlan(call.user, call.body, false); }},
        {M::Post, QLatin1String("/api/import/apply"), true, B::Json,
         [](App& app, const Call& call) { return app.importPlan(call.user, call.body, true); }},
    };
    return table;
}

const App::Route* App::findRoute(const http::Request& request)
{
    const Method method = request.method == "POST" ? Method::Post : Method::Get;
    for (const Route& route : routes()) {
        if (route.method == method && route.path == request.path)
            return &route;
    }
    return nullptr;
}

bool App::takesLargeBody(const http::Request& request) const
{
    const Route* found = findRoute(request);
    return found && found->body == Body::Upload && !sessionToken(request).isEmpty();
}

http::Response App::route(const http::Request& request)
{
    if (request.path.startsWith(QLatin1String("/static/")))
        return staticFile(request.path.mid(8));
    if (request.method == "POST" && !guardPasses(request))
        return error("forbidden", 403);

    const Route* found = findRoute(request);
    Call call{request, {}, {}};
    // Without a session even an unknown path answers 401, so that nothing tells what exists.
    if (!found || found->session) {
        QString failure;
        const std::optional<User> user = currentUser(request, &failure);
        if (!failure.isEmpty())
            return error(failure, 500);
        if (!user)
            return error("not signed in", 401);
        call.user = *user;
    }
    if (!found)
        return error("not found", 404);
    if (found->body == Body::Json)
        call.body = jsonBody(request);
    return found->handle(*this, call);
}

std::optional<App::User> App::currentUser(const http::Request& request, QString* error)
{
    const QString token = sessionToken(request);
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray hash = tokenHash(token);
    QSqlQuery find;
    find.prepare(QStringLiteral(
        "SELECT u.id, u.username FROM quarn.sessions s JOIN quarn.users u ON u.id = s.user_id "
        "WHERE s.token_hash = ? AND s.expires_at > now()"));
    find.addBindValue(hash);
    if (!db::exec(find)) {
        if (error)
            *error = QStringLiteral("could not check the session");
        return std::nullopt;
    }
    if (!find.next())
        return std::nullopt;
    User user{find.value(0).toInt(), find.value(1).toString()};
    QSqlQuery renew;
    renew.prepare(QStringLiteral(
        "UPDATE quarn.sessions SET expires_at = now() + make_interval(hours => ?) WHERE token_hash = ?"));
    renew.addBindValue(m_sessionHours);
    renew.addBindValue(hash);
    db::exec(renew);
    return user;
}

http::Response App::login(const QJsonObject& body)
{
    const QString name = body.value("username").toString().trimmed();
    const QString password = body.value("password").toString();

    QSqlQuery find;
    find.prepare(QStringLiteral("SELECT id, password_hash FROM quarn.users WHERE lower(username) = lower(?)"));
    find.addBindValue(name);
    if (!db::exec(find))
        return error("could not sign in", 500);
    const bool found = find.next();
    const bool verified = password::verify(password, found ? find.value(1).toString() : dummyHash());
    if (!found || !verified)
        return error("Wrong name or password.", 401);

    const QString token = randomToken(32);
    QSqlQuery insert;
    insert.prepare(QStringLiteral(
        "INSERT INTO quarn.sessions (token_hash, user_id, expires_at) "
        "VALUES (?, ?, now() + make_interval(hours => ?))"));
    insert.addBindValue(tokenHash(token));
    insert.addBindValue(find.value(0).toInt());
    insert.addBindValue(m_sessionHours);
    // Without a stored session the cookie would name nothing: report the failure instead.
    if (!db::exec(insert))
        return error("could not sign in", 500);

    http::Response response = http::Response::json({{"ok", true}});
    QByteArray cookie = kSessionCookie.toLatin1() + "=" + token.toLatin1()
        + "; Path=/; HttpOnly; SameSite=Strict";
    if (m_secureCookie)
        cookie += "; Secure";
    response.headers["Set-Cookie"] = cookie;
    return response;
}

http::Response App::logout(const http::Request& request)
{
    const QString token = sessionToken(request);
    if (const std::optional<User> user = currentUser(request))
        forgetOpenDatabases(user->id);
    QSqlQuery remove;
    remove.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE token_hash = ?"));
    remove.addBindValue(tokenHash(token));
    // The cookie goes either way; a session row that stays would still let its token in.
    http::Response response = db::exec(remove) ? http::Response::json({{"ok", true}})
                                                : error("could not sign out", 500);
    response.headers["Set-Cookie"] = kSessionCookie.toLatin1()
        + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    return response;
}

http::Response App::staticFile(const QString& name)
{
    QFile file(QStringLiteral(":/web/") + name);
    // An empty name would open the resource folder itself.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))
        || !file.open(QIODevice::ReadOnly))
        return http::Response::text("Not found", 404);
    http::Response response;
    response.contentType = contentTypeFor(name);
    response.body = file.readAll();
    if (!name.endsWith(QLatin1String(".html")))
        response.headers["Cache-Control"] = "no-cache";
    return response;
}

} // namespace quarn
