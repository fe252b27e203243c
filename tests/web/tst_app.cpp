/*
 * Tests the web application's request handling by building http::Request values in memory and
 * passing them straight to App::handle or App::takesLargeBody, then checking status, headers, JSON
 * bodies and rows in the database, with no network involved. initTestCase creates and migrates a
 * fresh database, seeds one user with a hashed password, and builds one App that all tests share,
 * whose clock is the m_now member. init moves that clock forward before each test so that earlier
 * failed sign-ins never weigh on the next test. The helpers in the anonymous namespace build
 * requests, read answers and count rows through the default Qt SQL connection.
 */
#include "TestDb.h"
#include "WebRequests.h"
#include "common/Db.h"
#include "common/Password.h"
#include "web/App.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using http::Request;
using http::Response;

namespace {

// Builds a bare GET request; the cookie header is set only for a non-empty cookie, so an empty
// argument means no header at all rather than an empty one.
Request get(const QString& path, const QByteArray& cookie = {})
{
    Request r;
    r.method = "GET";
    r.path = path;
    if (!cookie.isEmpty())
        r.headers["cookie"] = cookie;
    return r;
}

Request post(const QString& path, const QJsonObject& body, const QByteArray& cookie = {})
{
    Request r = get(path, cookie);
    r.method = "POST";
    r.headers["x-quarn"] = "1";
    r.headers["host"] = "127.0.0.1:8096";
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

// An unparsable or non-object body gives an empty object, so a lookup on it yields an undefined
// value and the comparison fails instead of crashing.
QJsonObject json(const Response& r) { return QJsonDocument::fromJson(r.body).object(); }

// Keeps only the name=value part of Set-Cookie, cutting at the first ';': "quarn_session=abc;
// Path=/; HttpOnly" gives "quarn_session=abc", ready to send back as a cookie header. With no ';',
// indexOf returns -1 and left(-1) keeps the whole header; with no header the result is empty.
QByteArray sessionCookie(const Response& r)
{
    const QByteArray set = r.headers.value("Set-Cookie");
    return set.left(set.indexOf(';'));
}

// Returns the first column of the first row as an int, or -1 when the query fails or yields no
// row, so a broken query can never match a real count.
int scalar(const QString& sql)
{
    QSqlQuery q;
    q.exec(sql);
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

// Each slot ending in _data supplies rows to the test slot of the same name through QTest's
// data-driven mechanism; all tests share one App, so sessions made by one test stay in the
// database for the rest.
class TestApp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void guard_data();
    void guard();
    void signInAndOut();
    void signInNameRules_data();
    void signInNameRules();
    void staticFiles_data();
    void staticFiles();
    void pagesFollowTheSession();
    void methodAndPathPickTheRoute_data();
    void methodAndPathPickTheRoute();
    void largeBodiesForUploadsAndDesignsOfASession_data();
    void largeBodiesForUploadsAndDesignsOfASession();
    void compressedDesigns_data();
    void compressedDesigns();
    void securityHeadersOnEveryAnswer_data();
    void securityHeadersOnEveryAnswer();
    void unknownNameCostsAsMuchAsWrongPassword();
    void failedSessionStoreIsNotSuccess();

private:
    // Gives the session cookie only on status 200 and an empty array otherwise, so callers treat
    // emptiness as a failed sign-in.
    QByteArray signIn(const QString& name = "Alice", const QString& password = "correct horse battery");
    // Moved on a quarter hour and more before each test and each timed attempt, so that the
    // limits on wrong passwords (tested on their own) never decide an answer here.
    void forgetAttempts() { m_now = m_now.addSecs(16 * 60); }
    // Holds the config file written in initTestCase for the whole run.
    QTemporaryDir m_dir;
    // The time the App sees; it starts at the real UTC time and changes only through
    // forgetAttempts, always forward.
    QDateTime m_now = QDateTime::currentDateTimeUtc();
    // Built once, after the seeded user exists, and used by every test except compressedDesigns,
    // which builds its own.
    std::unique_ptr<quarn::App> m_app;
};

// The order matters: the database must be fresh and migrated before the user row is inserted, and
// the App is built last. The config turns web/secure_cookie off, and the expected Set-Cookie
// strings in later tests indeed carry no Secure attribute.
void TestApp::initTestCase()
{
    QUARN_REQUIRE_DB();
    // Only the created database is needed; the handle fresh returns is closed at once.
    testdb::fresh("tst_web_app").close();
    QSettings settings(testdb::writeConfig(m_dir.path(), "tst_web_app", {"web/secure_cookie=false"}),
                       QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    QSqlQuery add;
    add.prepare("INSERT INTO quarn.users (username, password_hash) VALUES ('Alice', ?)");
    add.addBindValue(quarn::password::hash("correct horse battery"));
    QVERIFY(add.exec());
    // The lambda captures this, so each call reads m_now afresh and the App sees every jump made
    // by forgetAttempts.
    m_app = std::make_unique<quarn::App>(settings, [this] { return m_now; });
}

void TestApp::init()
{
    forgetAttempts();
}

QByteArray TestApp::signIn(const QString& name, const QString& password)
{
    const Response r = m_app->handle(post("/api/login", {{"username", name}, {"password", password}}));
    return r.status == 200 ? sessionCookie(r) : QByteArray();
}

void TestApp::guard_data()
{
    QTest::addColumn<QByteArray>("xquarn");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::newRow("no x-quarn header") << QByteArray() << QByteArray() << 403;
    QTest::newRow("x-quarn not 1") << QByteArray("true") << QByteArray() << 403;
    QTest::newRow("same origin passes") << QByteArray("1") << QByteArray("http://127.0.0.1:8096") << 200;
    QTest::newRow("other host") << QByteArray("1") << QByteArray("http://evil.example") << 403;
    QTest::newRow("other port") << QByteArray("1") << QByteArray("http://127.0.0.1:9999") << 403;
    QTest::newRow("no origin passes") << QByteArray("1") << QByteArray() << 200;
}

// Starts from a request that would sign in, so the guard alone decides: a 403 must carry the
// "forbidden" error and leave the session count unchanged, showing the refusal comes before any
// session is stored.
void TestApp::guard()
{
    QFETCH(QByteArray, xquarn);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    Request r = post("/api/login", {{"username", "Alice"}, {"password", "correct horse battery"}});
    // The header post added is removed first, so the "no x-quarn header" row really sends none.
    r.headers.remove("x-quarn");
    if (!xquarn.isEmpty())
        r.headers["x-quarn"] = xquarn;
    if (!origin.isEmpty())
        r.headers["origin"] = origin;
    const int before = scalar("SELECT count(*) FROM quarn.sessions");
    const Response answer = m_app->handle(r);
    QCOMPARE(answer.status, status);
    if (status == 403) {
        QCOMPARE(json(answer).value("error").toString(), QString("forbidden"));
        QCOMPARE(scalar("SELECT count(*) FROM quarn.sessions"), before);
    }
}

void TestApp::signInAndOut()
{
    const QByteArray cookie = signIn();
    QVERIFY(cookie.startsWith("quarn_session="));
    // sizeof counts the closing NUL, so the prefix is 15 - 1 = 14 characters; with 43 for the
    // value the cookie is 57 characters long.
    QCOMPARE(cookie.size(), int(sizeof("quarn_session=") - 1 + 43));

    const Response me = m_app->handle(get("/api/me", cookie));
    QCOMPARE(me.status, 200);
    QCOMPARE(json(me), QJsonObject({{"name", "Alice"}, {"version", "0.1"}}));
    // With a live session an unknown path is 404 for GET and POST alike; signed out, the same
    // paths give 401 (see methodAndPathPickTheRoute).
    QCOMPARE(m_app->handle(get("/api/nothing", cookie)).status, 404);
    QCOMPARE(m_app->handle(post("/api/nothing", {}, cookie)).status, 404);

    const Response out = m_app->handle(post("/api/logout", {}, cookie));
    QCOMPARE(out.status, 200);
    // Signing out clears the cookie with an empty value and Max-Age=0, and the next check shows
    // the old cookie no longer names a session on the server either.
    QCOMPARE(out.headers.value("Set-Cookie"),
             QByteArray("quarn_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"));
    const Response stale = m_app->handle(get("/api/me", cookie));
    QCOMPARE(stale.status, 401);
    QCOMPARE(json(stale).value("error").toString(), QString("not signed in"));
}

// The name is matched ignoring letter case and surrounding blanks, while the password is compared
// exactly; an unknown name gets the same answer as a wrong password.
void TestApp::signInNameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("exact") << "Alice" << "correct horse battery" << true;
    QTest::newRow("other letter case") << "aLICE" << "correct horse battery" << true;
    QTest::newRow("blanks around the name") << "  Alice " << "correct horse battery" << true;
    QTest::newRow("trailing blank in password") << "Alice" << "correct horse battery " << false;
    QTest::newRow("wrong password") << "Alice" << "wrong horse battery" << false;
    QTest::newRow("unknown name") << "Bob" << "correct horse battery" << false;
}

void TestApp::signInNameRules()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    const Response r = m_app->handle(post("/api/login", {{"username", name}, {"password", password}}));
    QCOMPARE(r.status, ok ? 200 : 401);
    if (ok) {
        // A successful cookie carries no Max-Age, so it lasts only as long as the browser session.
        QVERIFY(r.headers.value("Set-Cookie").endsWith("; Path=/; HttpOnly; SameSite=Strict"));
    } else {
        QCOMPARE(json(r).value("error").toString(), QString("Wrong name or password."));
        QVERIFY(!r.headers.contains("Set-Cookie"));
    }
}

// Only a single plain file name under /static/ is served; a slash in the name, a parent-folder
// step, a leading dot, an empty name and a missing file all get the same plain-text 404.
void TestApp::staticFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("page") << "/static/login.html" << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("slash in name") << "/static/x/login.html" << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("parent folder") << "/static/../web/login.html" << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("leading dot") << "/static/.hidden" << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("missing") << "/static/nothing.js" << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("empty name") << "/static/" << 404 << QByteArray("text/plain; charset=utf-8");
}

void TestApp::staticFiles()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    Request r = get(path);
    r.method = "POST";  // static files need neither the guard nor a session, whatever the method
    const Response answer = m_app->handle(r);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.contentType, type);
    if (status == 404)
        QCOMPARE(answer.body, QByteArray("Not found"));
    // A static answer may carry a Cache-Control header, but never no-store;
    // securityHeadersOnEveryAnswer checks the opposite for every other answer.
    QVERIFY(!answer.headers.contains("Cache-Control") || answer.headers.value("Cache-Control") != "no-store");
}

// The start page and the sign-in page redirect to each other with 303 depending on whether the
// cookie names a live session, so each is served only in one state.
void TestApp::pagesFollowTheSession()
{
    const Response loginSignedOut = m_app->handle(get("/login"));
    QCOMPARE(loginSignedOut.status, 200);
    const Response rootSignedOut = m_app->handle(get("/"));
    QCOMPARE(rootSignedOut.status, 303);
    QCOMPARE(rootSignedOut.headers.value("Location"), QByteArray("/login"));

    const QByteArray cookie = signIn();
    const Response loginSignedIn = m_app->handle(get("/login", cookie));
    QCOMPARE(loginSignedIn.status, 303);
    QCOMPARE(loginSignedIn.headers.value("Location"), QByteArray("/"));
    QCOMPARE(m_app->handle(get("/", cookie)).status, 200);
}

// Routes match the method and the path exactly, HEAD counting as GET. Signed out, an /api request
// is answered 401 whatever its method or path, even an unknown one; signed in, a mismatch is 404.
void TestApp::methodAndPathPickTheRoute_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    QTest::newRow("HEAD is answered as GET") << QByteArray("HEAD") << "/api/me" << true << 200;
    QTest::newRow("GET of a POST route") << QByteArray("GET") << "/api/plan" << true << 404;
    QTest::newRow("POST of a GET route") << QByteArray("POST") << "/api/me" << true << 404;
    QTest::newRow("POST of the start page") << QByteArray("POST") << "/" << true << 404;
    QTest::newRow("path differs in letter case") << QByteArray("GET") << "/API/me" << true << 404;
    QTest::newRow("path with a trailing slash") << QByteArray("GET") << "/api/me/" << true << 404;
    QTest::newRow("GET of sign-in, signed out") << QByteArray("GET") << "/api/login" << false << 401;
    QTest::newRow("POST of an unknown path, signed out") << QByteArray("POST") << "/api/nothing" << false << 401;
    QTest::newRow("POST route that needs a session") << QByteArray("POST") << "/api/plan" << false << 401;
}

void TestApp::methodAndPathPickTheRoute()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    // post adds the guard headers so no row fails on the guard, and the method is overwritten
    // after. signIn runs only for signed-in rows and makes a new session each time.
    Request r = post(path, {}, signedIn ? signIn() : QByteArray());
    r.method = method;
    const Response answer = m_app->handle(r);
    QCOMPARE(answer.status, status);
    if (status == 404)
        QCOMPARE(json(answer).value("error").toString(), QString("not found"));
    if (status == 401)
        QCOMPARE(json(answer).value("error").toString(), QString("not signed in"));
}

// takesLargeBody decides from the method, path, cookie and declared length alone. Only a POST to
// the upload path or to a design route, with a cookie naming a live session, qualifies; a forged,
// empty or look-alike cookie does not. Limits: uploads 512 * 1048576 = 536870912 bytes pass and
// 536870913 fail; designs 256 * 1048576 = 268435456 pass and one byte more fails.
void TestApp::largeBodiesForUploadsAndDesignsOfASession_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("large");
    const QString upload = "/api/import/upload";
    const QByteArray session = "real";  // the cookie of a sign-in made by the test
    // mib is qint64, so products such as 512 * mib + 1 are computed in 64 bits.
    const qint64 mib = 1 << 20;
    QTest::newRow("upload with a session") << QByteArray("POST") << upload << session << 5 * mib << true;
    QTest::newRow("upload with a forged session cookie") << QByteArray("POST") << upload
                                                         << QByteArray("quarn_session=abc") << 5 * mib << false;
    QTest::newRow("upload at its limit") << QByteArray("POST") << upload << session << 512 * mib << true;
    QTest::newRow("upload past its limit") << QByteArray("POST") << upload << session << 512 * mib + 1 << false;
    QTest::newRow("upload without cookie") << QByteArray("POST") << upload << QByteArray() << 5 * mib << false;
    QTest::newRow("upload with an empty session cookie") << QByteArray("POST") << upload
                                                         << QByteArray("quarn_session=") << 5 * mib << false;
    QTest::newRow("upload with a look-alike cookie") << QByteArray("POST") << upload
                                                     << QByteArray("xquarn_session=abc") << 5 * mib << false;
    QTest::newRow("JSON route with session cookie") << QByteArray("POST") << "/api/connections/save" << session
                                                    << 5 * mib << false;
    QTest::newRow("upload path by GET") << QByteArray("GET") << upload << session << 5 * mib << false;
    for (const char* path : {"/api/plan", "/api/apply", "/api/script", "/api/compare", "/api/layout",
                             "/api/import/plan", "/api/import/apply"})
        QTest::addRow("design to %s", path) << QByteArray("POST") << QString(path) << session << 200 * mib << true;
    QTest::newRow("design at its limit") << QByteArray("POST") << "/api/plan" << session << 256 * mib << true;
    QTest::newRow("design past its limit") << QByteArray("POST") << "/api/plan" << session << 256 * mib + 1 << false;
    QTest::newRow("design without cookie") << QByteArray("POST") << "/api/plan" << QByteArray() << 5 * mib << false;
    QTest::newRow("design with a forged session cookie") << QByteArray("POST") << "/api/plan"
                                                         << QByteArray("quarn_session=abc") << 5 * mib << false;
}

void TestApp::largeBodiesForUploadsAndDesignsOfASession()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, cookie);
    QFETCH(qint64, length);
    QFETCH(bool, large);
    // A live cookie cannot be stored in a row ahead of time, so the "real" marker is swapped here
    // for the cookie of a sign-in made now.
    if (cookie == "real")
        cookie = signIn();
    Request r = get(path, cookie);
    r.method = method;
    // No body is attached; only the declared content-length is given to takesLargeBody.
    r.headers["content-length"] = QByteArray::number(length);
    QCOMPARE(m_app->takesLargeBody(r), large);
}

// A body read whole reaches the layout handler, which finds the database closed (409); one that
// cannot be read is refused before it (400, 413, 415).
void TestApp::compressedDesigns_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<QByteArray>("body");  // "gzip" is replaced by the compressed positions
    QTest::addColumn<int>("status");
    // saved is the expected count of layout rows; it is 0 in every row, since no row lets a layout
    // be stored.
    QTest::addColumn<int>("saved");
    QTest::newRow("gzip") << "/api/layout" << QByteArray("gzip") << QByteArray("gzip") << 409 << 0;
    QTest::newRow("gzip named in capitals") << "/api/layout" << QByteArray(" GZIP ") << QByteArray("gzip") << 409 << 0;
    QTest::newRow("identity") << "/api/layout" << QByteArray("identity") << QByteArray() << 409 << 0;
    QTest::newRow("expands past the limit") << "/api/layout" << QByteArray("gzip") << QByteArray("bomb") << 413 << 0;
    QTest::newRow("not gzip") << "/api/layout" << QByteArray("gzip") << QByteArray("{}") << 400 << 0;
    QTest::newRow("cut short") << "/api/layout" << QByteArray("gzip") << QByteArray("cut") << 400 << 0;
    // Any coding other than gzip or identity gets 415, and so does a list of two codings; " GZIP "
    // passes because case and surrounding blanks of the name are ignored.
    QTest::newRow("another coding") << "/api/layout" << QByteArray("br") << QByteArray() << 415 << 0;
    QTest::newRow("two codings") << "/api/layout" << QByteArray("gzip, gzip") << QByteArray("gzip") << 415 << 0;
    QTest::newRow("gzip where no design goes") << "/api/connections/save" << QByteArray("gzip") << QByteArray("gzip")
                                               << 415 << 0;
}

// Builds its own App on the same database from a config with web/max_design_mb=1, so a 2 MiB
// expanded body is over its limit; it signs in on that App, since the shared App's sessions are a
// separate object.
void TestApp::compressedDesigns()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, coding);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, saved);
    QTemporaryDir dir;
    // The local QTemporaryDir keeps this config apart from the one in m_dir.
    QSettings settings(testdb::writeConfig(dir.path(), "tst_web_app", {"web/max_design_mb=1"}), QSettings::IniFormat);
    quarn::App app(settings);
    const QByteArray cookie = testweb::signIn(app, "Alice", "correct horse battery");
    QSqlQuery q;
    // Emptying the table leaves the user exactly one connection, whose id the positions name so
    // that the body is a well-formed request for the layout route.
    QVERIFY(q.exec("DELETE FROM quarn.connections"));
    QVERIFY(q.exec("INSERT INTO quarn.connections (user_id, name, dbname) SELECT id, 'c', 'd' FROM quarn.users "
                   "WHERE username = 'Alice' RETURNING id"));
    QVERIFY(q.next());
    const QJsonObject positions{{"connection", q.value(0).toInt()},
                                {"positions", QJsonArray{QJsonObject{{"schema", "public"}, {"table", "t"}, {"x", 1}, {"y", 2}}}}};
    const QByteArray plain = QJsonDocument(positions).toJson(QJsonDocument::Compact);
    Request r = post(path, positions, cookie);
    r.headers["content-encoding"] = coding;
    if (body == "gzip")
        r.body = testweb::gzip(plain);
    else if (body == "bomb")  // the positions followed by 2 MiB of blanks: valid JSON, too large
        r.body = testweb::gzip(plain + QByteArray(2 << 20, ' '));
    else if (body == "cut")
        r.body = testweb::gzip(plain).chopped(3);
    else if (!body.isEmpty())
        r.body = body;
    // Compression must shrink the bomb below 8192 bytes, so it is the expanded size, not the sent
    // size, that has to cause the 413.
    if (body == "bomb")
        QVERIFY(r.body.size() < 8192);
    const Response answer = app.handle(r);
    QCOMPARE(answer.status, status);
    // The count runs on the default connection, so it would also see rows this local App stored.
    QCOMPARE(scalar("SELECT count(*) FROM quarn.layouts"), saved);
}

// One row per kind of answer: a page, a signed-out 401, a guard 403 and a static 404.
void TestApp::securityHeadersOnEveryAnswer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isPost");
    QTest::addColumn<int>("status");
    QTest::newRow("page") << "/login" << false << 200;
    QTest::newRow("api without session is 401, not 404") << "/api/nothing" << false << 401;
    QTest::newRow("guard refusal") << "/api/login" << true << 403;
    QTest::newRow("static miss") << "/static/none.css" << false << 404;
}

void TestApp::securityHeadersOnEveryAnswer()
{
    QFETCH(QString, path);
    QFETCH(bool, isPost);
    QFETCH(int, status);
    // get sends no x-quarn header and no cookie, so a POST to /api/login is refused by the guard
    // with 403.
    Request r = get(path);
    if (isPost)
        r.method = "POST";
    const Response answer = m_app->handle(r);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.headers.value("Content-Security-Policy"),
             QByteArray("default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; "
                        "base-uri 'none'; form-action 'self'"));
    QCOMPARE(answer.headers.value("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(answer.headers.value("Referrer-Policy"), QByteArray("no-referrer"));
    // Static files are revalidated by the browser, everything else is never stored.
    QCOMPARE(answer.headers.value("Cache-Control") == "no-store", !path.startsWith("/static/"));
}

void TestApp::unknownNameCostsAsMuchAsWrongPassword()
{
    signIn("nobody", "x");  // the dummy hash is made once, on first need: keep it out of the timing
    // This thread's processor time, not wall time: other programs on a loaded machine would
    // otherwise decide the outcome.
    auto threadTime = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    // Each sample is preceded by forgetAttempts so the limit on wrong passwords never short-cuts
    // an attempt; after sorting seven samples, times[3] is the median, which up to three slow or
    // fast outliers on either side cannot move.
    auto median = [&](const QString& name) {
        QList<qint64> times;
        for (int i = 0; i < 7; ++i) {
            forgetAttempts();
            const qint64 start = threadTime();
            signIn(name, "wrong password!!");
            times << threadTime() - start;
        }
        std::sort(times.begin(), times.end());
        return double(times[3]);
    };
    const double unknown = median("nobody");
    const double known = median("Alice");
    // Skipping the verification for unknown names would make this ratio about 0.01.
    const double ratio = unknown / known;
    // The test passes when the two medians are within a factor of two of each other either way.
    QVERIFY2(ratio > 0.5 && ratio < 2.0, qPrintable(QString("unknown/known = %1").arg(ratio)));
}

// A CHECK (false) constraint added NOT VALID keeps the existing rows but refuses every new one, so
// storing the session fails after the password has been accepted; the answer must be 500 with no
// cookie.
void TestApp::failedSessionStoreIsNotSuccess()
{
    QSqlQuery q;
    QVERIFY(q.exec("ALTER TABLE quarn.sessions ADD CONSTRAINT refuse_all CHECK (false) NOT VALID"));
    const Response r = m_app->handle(
        post("/api/login", {{"username", "Alice"}, {"password", "correct horse battery"}}));
    // The constraint is dropped before the checks, so a failing QCOMPARE cannot leave the table
    // refusing sessions for later tests.
    QVERIFY(q.exec("ALTER TABLE quarn.sessions DROP CONSTRAINT refuse_all"));
    QCOMPARE(r.status, 500);
    QVERIFY(!r.headers.contains("Set-Cookie"));
    // toBool(true) defaults to true when "ok" is absent, so this passes only when "ok" is present
    // and false.
    QCOMPARE(json(r).value("ok").toBool(true), false);
}

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
