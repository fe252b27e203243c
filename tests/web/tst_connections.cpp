/*
 * Tests the web application's saved database connections: saving, listing, opening with a password
 * and deleting, and how open connections are tracked for each signed-in user. initTestCase
 * prepares the application's own database and a target database reached over TCP by a login role
 * with a password, then signs in two users whose cookies all tests share. An opened connection
 * appears in Qt's list of named databases as "target-<user id>-<connection id>", which the tests
 * inspect directly, and the server processes on the target are counted in pg_stat_activity.
 */
#include "TestDb.h"
#include "WebRequests.h"
#include "common/Db.h"
#include "web/App.h"

#include <QJsonArray>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace testweb;
using http::Response;

namespace {

// The database every saved test connection points at; kRole is its login role, and kRolePassword
// is what open sends unless told otherwise.
const QString kTarget = QStringLiteral("tst_web_connections_target");
const QString kRole = QStringLiteral("tst_web_connections_owner");
const QString kRolePassword = QStringLiteral("open sesame 42");

// Keyed by both ids, so connections of two users never share a name: user 3 and connection 7 give
// "target-3-7".
QString registryName(int userId, int connectionId)
{
    return QStringLiteral("target-%1-%2").arg(userId).arg(connectionId);
}

// A connection to the password-protected target database over TCP on loopback.
QJsonObject shop(const QString& name, int id = 0)
{
    QJsonObject body{{"name", name}, {"dbname", kTarget}, {"host", "127.0.0.1"},
                     {"port", testdb::port()}, {"username", kRole}};
    // An id of 0 is left out, so save creates a new row; a nonzero id asks to update that row.
    if (id)
        body["id"] = id;
    return body;
}

QString text(const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q;
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
}

// The whole row as one JSON text, so a single comparison shows whether any column changed.
QString connectionRow(int id)
{
    return text("SELECT row_to_json(c)::text FROM quarn.connections c WHERE id = ?", {id});
}

} // namespace

// Slots run in their declared order and share the App, the sign-ins and the saved rows;
// twoSignInsKeepTheirOwnConnections expects each user to list exactly one connection, so it must
// stay first.
class TestConnections : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void twoSignInsKeepTheirOwnConnections();
    void wrongPasswordLeavesItClosed();
    void droppedConnectionIsReopened();
    void saveRefusals_data();
    void saveRefusals();
    void saveDefaultsAndReopening();
    void deleteTakesLayoutsAlong();
    void nulCharactersAreRefused_data();
    void nulCharactersAreRefused();
    void ownDatabaseStaysClosed_data();
    void ownDatabaseStaysClosed();

private:
    // An empty array stands for any answer other than 200.
    QJsonArray list(const QByteArray& cookie);
    QJsonObject listed(const QByteArray& cookie, int id);
    // Returns the id of the row created or updated, or 0 on refusal, so QVERIFY(id) checks
    // success.
    int save(const QByteArray& cookie, const QJsonObject& body);
    Response open(const QByteArray& cookie, int id, const QString& password = kRolePassword);
    // Counts server processes on the target database whose application_name is quarn, the name the
    // App's connections set, as the first test checks.
    int backends();

    QTemporaryDir m_dir;
    // A handle on the target database used to create the role, change its login and end backends.
    QSqlDatabase m_admin;
    std::unique_ptr<quarn::App> m_app;
    int m_aliceId = 0;
    int m_bobId = 0;
    QByteArray m_alice;
    QByteArray m_bob;
};

// Roles outlive a dropped database, so the DO block creates the role only when it is absent, and
// ALTER ROLE then sets LOGIN and the password on every run.
void TestConnections::initTestCase()
{
    QUARN_REQUIRE_DB();
    testdb::fresh("tst_web_connections").close();
    m_admin = testdb::fresh(kTarget, "tst_web_connections_admin");
    QVERIFY(testdb::run(m_admin, QString("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') "
                                         "THEN CREATE ROLE %1; END IF; END$$").arg(kRole)));
    QVERIFY(testdb::run(m_admin, QString("ALTER ROLE %1 LOGIN PASSWORD '%2'").arg(kRole, kRolePassword)));

    QSettings settings(testdb::writeConfig(m_dir.path(), "tst_web_connections"), QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    m_app = std::make_unique<quarn::App>(settings);
    m_aliceId = addSignIn("Alice", "correct horse battery");
    m_bobId = addSignIn("Bob", "battery staple horse");
    m_alice = signIn(*m_app, "Alice", "correct horse battery");
    m_bob = signIn(*m_app, "Bob", "battery staple horse");
    QVERIFY(!m_alice.isEmpty() && !m_bob.isEmpty());
}

QJsonArray TestConnections::list(const QByteArray& cookie)
{
    const Response r = m_app->handle(get("/api/connections", cookie));
    return r.status == 200 ? json(r).value("connections").toArray() : QJsonArray();
}

QJsonObject TestConnections::listed(const QByteArray& cookie, int id)
{
    for (const QJsonValue& c : list(cookie))
        if (c.toObject().value("id").toInt() == id)
            return c.toObject();
    return {};
}

int TestConnections::save(const QByteArray& cookie, const QJsonObject& body)
{
    const Response r = m_app->handle(post("/api/connections/save", body, cookie));
    return r.status == 200 ? json(r).value("id").toInt() : 0;
}

Response TestConnections::open(const QByteArray& cookie, int id, const QString& password)
{
    return m_app->handle(post("/api/open", {{"id", id}, {"password", password}}, cookie));
}

int TestConnections::backends()
{
    return text("SELECT count(*) FROM pg_stat_activity WHERE datname = ? AND application_name = 'quarn'",
                {kTarget}).toInt();
}

void TestConnections::twoSignInsKeepTheirOwnConnections()
{
    const int alices = save(m_alice, shop("Shop"));
    const int bobs = save(m_bob, shop("Shop"));
    QVERIFY(alices && bobs && alices != bobs);
    QCOMPARE(open(m_alice, alices).status, 200);
    QCOMPARE(open(m_bob, bobs).status, 200);
    QVERIFY(QSqlDatabase::contains(registryName(m_aliceId, alices)));
    QVERIFY(QSqlDatabase::contains(registryName(m_bobId, bobs)));
    // The application_name setting is what lets backends find these processes, and connect_timeout
    // limits each attempt to 10 seconds.
    QCOMPARE(QSqlDatabase::database(registryName(m_aliceId, alices), false).connectOptions(),
             QString("application_name=quarn;connect_timeout=10"));
    QSqlQuery strings(QSqlDatabase::database(registryName(m_aliceId, alices), false));
    QVERIFY(strings.exec("SHOW standard_conforming_strings") && strings.next());
    QCOMPARE(strings.value(0).toString(), QString("on"));
    // Two backends, one per opened connection, shows each user got a server session of their own.
    QCOMPARE(backends(), 2);

    // Each sees only their own.
    const QJsonArray alicesList = list(m_alice);
    QCOMPARE(alicesList.size(), 1);
    QCOMPARE(alicesList[0].toObject(),
             QJsonObject({{"id", alices}, {"name", "Shop"}, {"host", "127.0.0.1"}, {"port", testdb::port()},
                          {"dbname", kTarget}, {"username", kRole}, {"open", true}}));
    QCOMPARE(list(m_bob).size(), 1);
    QCOMPARE(listed(m_bob, bobs).value("open").toBool(), true);

    // Bob cannot reach Alice's connection in any way, and nothing of hers changes.
    const QString before = connectionRow(alices);
    // For another user's id, open and save answer 404, while delete answers 200 with ok false, the
    // same answer deleteTakesLayoutsAlong gets for an id that no longer exists.
    const Response opened = open(m_bob, alices);
    QCOMPARE(opened.status, 404);
    QCOMPARE(json(opened).value("error").toString(), QString("no such connection"));
    QVERIFY(!QSqlDatabase::contains(registryName(m_bobId, alices)));
    const Response saved = m_app->handle(post("/api/connections/save", shop("Mine now", alices), m_bob));
    QCOMPARE(saved.status, 404);
    QCOMPARE(json(saved).value("error").toString(), QString("no such connection"));
    const Response deleted = m_app->handle(post("/api/connections/delete", {{"id", alices}}, m_bob));
    QCOMPARE(deleted.status, 200);
    QCOMPARE(json(deleted), QJsonObject({{"ok", false}}));
    QCOMPARE(connectionRow(alices), before);
    QCOMPARE(listed(m_alice, alices).value("open").toBool(), true);

    // Alice signing out closes hers only.
    QCOMPARE(m_app->handle(post("/api/logout", {}, m_alice)).status, 200);
    // Signing out removes only that user's entries, and signing in again does not bring the
    // connection back open.
    QVERIFY(!QSqlDatabase::contains(registryName(m_aliceId, alices)));
    QCOMPARE(listed(m_bob, bobs).value("open").toBool(), true);
    m_alice = signIn(*m_app, "Alice", "correct horse battery");
    QCOMPARE(listed(m_alice, alices).value("open").toBool(), false);
}

void TestConnections::wrongPasswordLeavesItClosed()
{
    const int id = save(m_alice, shop("Wrong first"));
    QVERIFY(id);
    // A wrong and an empty password each give 400 with the server's message passed on, no longer
    // than 300 characters and without surrounding blanks, and leave no named entry behind.
    for (const QString& password : {QString("not the password"), QString()}) {
        const Response r = open(m_alice, id, password);
        QCOMPARE(r.status, 400);
        const QString message = json(r).value("error").toString();
        // PostgreSQL's own words, not a generic text.
        QVERIFY2(message.contains("password authentication failed for user \"" + kRole + "\"")
                     || message.contains("no password supplied"), qPrintable(message));
        QVERIFY(message.size() <= 300);
        QCOMPARE(message, message.trimmed());
        QVERIFY(!QSqlDatabase::contains(registryName(m_aliceId, id)));
        QCOMPARE(listed(m_alice, id).value("open").toBool(), false);
    }
    QCOMPARE(open(m_alice, id).status, 200);
    QCOMPARE(listed(m_alice, id).value("open").toBool(), true);
    // A failed attempt on an open connection replaces it: it is not open afterwards.
    QCOMPARE(open(m_alice, id, "wrong again").status, 400);
    QCOMPARE(listed(m_alice, id).value("open").toBool(), false);
}

void TestConnections::droppedConnectionIsReopened()
{
    const int id = save(m_alice, shop("Dropped"));
    QCOMPARE(open(m_alice, id).status, 200);
    // Passing false to QSqlDatabase::database fetches the entry without opening it, so the pid is
    // read from the connection the App made.
    auto backendPid = [&] {
        QSqlQuery q(QSqlDatabase::database(registryName(m_aliceId, id), false));
        return q.exec("SELECT pg_backend_pid()") && q.next() ? q.value(0).toInt() : 0;
    };
    const int pid = backendPid();
    QVERIFY(pid);

    // The server drops the connection and, for now, refuses new ones.
    QVERIFY(testdb::run(m_admin, QString("ALTER ROLE %1 NOLOGIN").arg(kRole)));
    // The second argument makes pg_terminate_backend wait up to 5000 ms for the process to end, so
    // the next listing finds it gone.
    QVERIFY(testdb::run(m_admin, QString("SELECT pg_terminate_backend(%1, 5000)").arg(pid)));
    // Listing checks whether each connection is alive; with login refused, reopening fails and it
    // is shown closed.
    QCOMPARE(listed(m_alice, id).value("open").toBool(), false);
    // Back again: the remembered password opens it without asking.
    QVERIFY(testdb::run(m_admin, QString("ALTER ROLE %1 LOGIN").arg(kRole)));
    QCOMPARE(listed(m_alice, id).value("open").toBool(), true);
    const int again = backendPid();
    QVERIFY(again && again != pid);

    // A statement that turned the literal setting off (an applied default may call set_config)
    // is noticed at the next use: the connection is opened afresh with the setting on.
    QSqlQuery off(QSqlDatabase::database(registryName(m_aliceId, id), false));
    QVERIFY(off.exec("SET standard_conforming_strings = off"));
    QCOMPARE(listed(m_alice, id).value("open").toBool(), true);
    QSqlQuery strings(QSqlDatabase::database(registryName(m_aliceId, id), false));
    QVERIFY(strings.exec("SHOW standard_conforming_strings") && strings.next());
    QCOMPARE(strings.value(0).toString(), QString("on"));
    // A new pid shows the connection was opened afresh, not the setting switched back on the old
    // one.
    QVERIFY(backendPid() != again);
}

// A missing or blank name, a blank database, or a database given as a number all get the same 400
// message and leave the row count unchanged.
void TestConnections::saveRefusals_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::newRow("no name") << QJsonObject{{"dbname", kTarget}};
    QTest::newRow("blank name") << QJsonObject{{"name", "   "}, {"dbname", kTarget}};
    QTest::newRow("blank database") << QJsonObject{{"name", "Shop"}, {"dbname", " \t"}};
    QTest::newRow("database not text") << QJsonObject{{"name", "Shop"}, {"dbname", 12}};
}

void TestConnections::saveRefusals()
{
    QFETCH(QJsonObject, body);
    const QString before = text("SELECT count(*) FROM quarn.connections");
    const Response r = m_app->handle(post("/api/connections/save", body, m_alice));
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r), QJsonObject({{"ok", false}, {"error", "Give the connection a name and a database."}}));
    QCOMPARE(text("SELECT count(*) FROM quarn.connections"), before);
}

void TestConnections::saveDefaultsAndReopening()
{
    // Trimmed texts, the default server folder, and a port sent as text reading as 5432.
    const int id = save(m_alice, {{"name", " Local "}, {"dbname", " sales "}, {"port", "6543"}});
    QVERIFY(id);
    // A missing host becomes "/var/run/postgresql" and a missing user name an empty text.
    QCOMPARE(listed(m_alice, id),
             QJsonObject({{"id", id}, {"name", "Local"}, {"host", "/var/run/postgresql"}, {"port", 5432},
                          {"dbname", "sales"}, {"username", ""}, {"open", false}}));

    // Saving an open connection closes it: it was reached with the old details.
    QCOMPARE(save(m_alice, shop("Local", id)), id);
    QCOMPARE(open(m_alice, id).status, 200);
    QCOMPARE(save(m_alice, shop("Local renamed", id)), id);
    QCOMPARE(listed(m_alice, id).value("open").toBool(), false);
    QCOMPARE(listed(m_alice, id).value("name").toString(), QString("Local renamed"));

    // An id with no row gets the same 404 as another user's connection.
    const Response missing = open(m_alice, 999999);
    QCOMPARE(missing.status, 404);
    QCOMPARE(json(missing).value("error").toString(), QString("no such connection"));
}

void TestConnections::deleteTakesLayoutsAlong()
{
    // The layout row is written directly, so only the delete route can remove it.
    const int id = save(m_alice, shop("Short-lived"));
    QCOMPARE(open(m_alice, id).status, 200);
    QSqlQuery layout;
    layout.prepare("INSERT INTO quarn.layouts VALUES (?, 'public', 'orders', 10, 20)");
    layout.addBindValue(id);
    QVERIFY(layout.exec());

    const Response r = m_app->handle(post("/api/connections/delete", {{"id", id}}, m_alice));
    QCOMPARE(json(r), QJsonObject({{"ok", true}}));
    QCOMPARE(connectionRow(id), QString("<none>"));
    QCOMPARE(text("SELECT count(*) FROM quarn.layouts WHERE connection_id = ?", {id}), QString("0"));
    QVERIFY(!QSqlDatabase::contains(registryName(m_aliceId, id)));
    // A second delete of the same id answers ok false.
    QCOMPARE(json(m_app->handle(post("/api/connections/delete", {{"id", id}}, m_alice))),
             QJsonObject({{"ok", false}}));
}

void TestConnections::nulCharactersAreRefused_data()
{
    QTest::addColumn<QString>("member");
    for (const char* member : {"name", "host", "dbname", "username"})
        QTest::newRow(member) << member;
}

void TestConnections::nulCharactersAreRefused()
{
    QFETCH(QString, member);
    const QString before = text("SELECT count(*) FROM quarn.connections");
    QJsonObject body = shop("Shop");
    // The member gets a NUL and "y" appended, e.g. "Shop" becomes "Shop", NUL, "y"; all four
    // members are set by shop, so the "x" default is not used.
    body[member] = body.value(member).toString("x") + QChar(0) + "y";
    const Response r = m_app->handle(post("/api/connections/save", body, m_alice));
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r).value("error").toString(), QString("The connection's details cannot contain the character NUL."));
    QCOMPARE(text("SELECT count(*) FROM quarn.connections"), before);

    const int id = save(m_alice, shop("Nul password"));
    // A NUL in the password is refused with its own message, and no named entry is created.
    const Response opened = open(m_alice, id, kRolePassword + QChar(0) + "x");
    QCOMPARE(opened.status, 400);
    QCOMPARE(json(opened).value("error").toString(), QString("The password cannot contain the character NUL."));
    QVERIFY(!QSqlDatabase::contains(registryName(m_aliceId, id)));
}

// The server's own database, reached by any spelling of its host, is never opened as a design.
void TestConnections::ownDatabaseStaysClosed_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    // The first row reaches the own database through the test server's host and superuser; the
    // others spell the host as TCP addresses and use the target's role.
    QTest::newRow("socket folder, the server's own role") << testdb::host() << testdb::superuser();
    QTest::newRow("127.0.0.1") << "127.0.0.1" << kRole;
    QTest::newRow("localhost") << "localhost" << kRole;
}

void TestConnections::ownDatabaseStaysClosed()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    const int id = save(m_alice, {{"name", "Own " + host}, {"dbname", "tst_web_connections"}, {"host", host},
                                  {"port", testdb::port()}, {"username", user}});
    // Saving such a connection succeeds; only opening it is refused with 400, leaving it closed.
    QVERIFY(id);
    const Response r = open(m_alice, id);
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r).value("error").toString(),
             QString("This is Quarnel's own database. Open another database to design it."));
    QVERIFY(!QSqlDatabase::contains(registryName(m_aliceId, id)));
    QCOMPARE(listed(m_alice, id).value("open").toBool(), false);
}

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
