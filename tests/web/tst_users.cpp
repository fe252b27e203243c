/*
 * Checks how quarn::App adds, lists, re-passwords and removes sign-ins, calling it in-process
 * against a fresh database. One App and Alice's cookie are built in initTestCase and kept for
 * every test function, so the functions share state in declared order. Bob, added in addAndList,
 * stays until removal clears all but two, and removal signs Carol in with the password
 * anotherPasswordChange gave her. scalar and storedHash read the database directly, so a test can
 * confirm what a reply claims. openDatabase gives a sign-in an open connection to a second
 * database, so a test can see whether that connection is closed.
 */
#include "TestDb.h"
#include "WebRequests.h"
#include "common/Db.h"
#include "common/Password.h"
#include "web/App.h"

#include <QDate>
#include <QJsonArray>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace testweb;
using http::Response;

namespace {

const QString kAlicePassword = QStringLiteral("correct horse battery");

// Binds values by position; -1 on a failed query or no row keeps failure apart from a real count
// of 0.
int scalar(const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q;
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

QString storedHash(int id)
{
    QSqlQuery q;
    q.prepare("SELECT password_hash FROM quarn.users WHERE id = ?");
    q.addBindValue(id);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

int userCount() { return scalar("SELECT count(*) FROM quarn.users"); }

} // namespace

class TestUsers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void addRefusals_data();
    void addRefusals();
    void addAndList();
    void ownPasswordChange();
    void anotherPasswordChange();
    void removal();

private:
    // Every user-administration action here is a POST with a JSON body and the caller's cookie.
    Response call(const QString& path, const QJsonObject& body, const QByteArray& cookie);
    // Saves and opens a connection of that sign-in to the test cluster; the registry name.
    QString openDatabase(const QByteArray& cookie, int userId);

    QTemporaryDir m_dir;
    std::unique_ptr<quarn::App> m_app;
    int m_aliceId = 0;
    QByteArray m_alice;
};

void TestUsers::initTestCase()
{
    QUARN_REQUIRE_DB();
    testdb::fresh("tst_web_users").close();
    testdb::fresh("tst_web_users_target").close();
    QSettings settings(testdb::writeConfig(m_dir.path(), "tst_web_users"), QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    m_app = std::make_unique<quarn::App>(settings);
    m_aliceId = addSignIn("Alice", kAlicePassword);
    m_alice = signIn(*m_app, "Alice", kAlicePassword);
    QVERIFY(!m_alice.isEmpty());
}

Response TestUsers::call(const QString& path, const QJsonObject& body, const QByteArray& cookie)
{
    return m_app->handle(post(path, body, cookie));
}

QString TestUsers::openDatabase(const QByteArray& cookie, int userId)
{
    // The cluster trusts local connections: any password opens it.
    const Response saved = call("/api/connections/save",
        {{"name", "Target"}, {"host", testdb::host()}, {"port", testdb::port()}, {"dbname", "tst_web_users_target"},
         {"username", testdb::superuser()}}, cookie);
    const int id = json(saved).value("id").toInt();
    // An empty result means the open failed; callers check isEmpty before relying on the name.
    if (call("/api/open", {{"id", id}, {"password", "anything"}}, cookie).status != 200)
        return QString();
    // The name has the form target-<user id>-<connection id>, so user 3 with connection 5 gives
    // "target-3-5", looked up later with QSqlDatabase::contains.
    return QStringLiteral("target-%1-%2").arg(userId).arg(id);
}

void TestUsers::addRefusals_data()
{
    const QString nameMessage =
        "A sign-in name may have letters, digits, dots, dashes and underscores (no spaces).";
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // Both name and password are wrong, yet the name's message is expected, so the name is checked
    // first.
    QTest::newRow("inner blank, short password too") << "Bob Smith" << "short" << nameMessage;
    // Two blanks trim to an empty name.
    QTest::newRow("empty name") << "  " << "long enough password" << nameMessage;
    // One character over the 64 allowed.
    QTest::newRow("65 characters") << QString(65, 'a') << "long enough password" << nameMessage;
    QTest::newRow("letter outside ASCII") << "Zoë" << "long enough password" << nameMessage;
    QTest::newRow("11 characters") << "Bob" << "elevenchars" << "The password needs at least 12 characters.";
    // Taken names are matched after trimming and without case, and the message names the trimmed
    // name as it was typed.
    QTest::newRow("name taken in another case") << " aLICE " << "long enough password"
                                                << "There is a sign-in called aLICE already.";
}

void TestUsers::addRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const int before = userCount();
    const Response r = call("/api/users/add", {{"name", name}, {"password", password}}, m_alice);
    QCOMPARE(r.status, 400);
    // The whole body must be exactly ok false and the error, with nothing else.
    QCOMPARE(json(r), QJsonObject({{"ok", false}, {"error", message}}));
    QCOMPARE(userCount(), before);
}

void TestUsers::addAndList()
{
    // The info line must name the trimmed sign-in and is kept out of the test output.
    QTest::ignoreMessage(QtInfoMsg, "user Alice added the sign-in bob.smith-2_x");
    // "twelve chars" is exactly 12 characters with its blank, the least allowed; the surrounding
    // blanks are trimmed.
    const Response r = call("/api/users/add", {{"name", "  bob.smith-2_x "}, {"password", "twelve chars"}}, m_alice);
    QCOMPARE(r.status, 200);
    QCOMPARE(json(r), QJsonObject({{"ok", true}}));
    QVERIFY(!signIn(*m_app, "bob.smith-2_x", "twelve chars").isEmpty());

    const Response list = m_app->handle(get("/api/users", m_alice));
    QCOMPARE(list.status, 200);
    // "since" is compared with the local date, so a run spanning midnight can differ.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const int bobId = scalar("SELECT id FROM quarn.users WHERE username = 'bob.smith-2_x'");
    QCOMPARE(json(list).value("users").toArray(),
             QJsonArray({QJsonObject{{"id", m_aliceId}, {"name", "Alice"}, {"since", today}, {"you", true}},
                         QJsonObject{{"id", bobId}, {"name", "bob.smith-2_x"}, {"since", today}, {"you", false}}}));
    // Without a cookie the list is refused.
    QCOMPARE(m_app->handle(get("/api/users")).status, 401);
}

void TestUsers::ownPasswordChange()
{
    // A second session of Alice shows what a change of her own password does to her other
    // sessions.
    const QByteArray otherBrowser = signIn(*m_app, "Alice", kAlicePassword);
    const QString openDb = openDatabase(m_alice, m_aliceId);
    QVERIFY(!openDb.isEmpty());
    const QString hash = storedHash(m_aliceId);

    // Checked in order: the new password's length comes before the current password.
    Response r = call("/api/users/password", {{"password", "short"}, {"current", "wrong"}}, m_alice);
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r).value("error").toString(), QString("The new password needs at least 12 characters."));
    r = call("/api/users/password", {{"password", "a brand new password"}, {"current", "wrong"}}, m_alice);
    // A long enough new password with a wrong current password gives 403, not 400.
    QCOMPARE(r.status, 403);
    QCOMPARE(json(r).value("error").toString(), QString("Your current password is not right."));
    QCOMPARE(storedHash(m_aliceId), hash);
    // A refused change keeps the hash and ends no session.
    QCOMPARE(m_app->handle(get("/api/me", otherBrowser)).status, 200);

    QTest::ignoreMessage(QtInfoMsg, "user Alice set a new password for Alice");
    // An id that is the caller's own is still treated as her own change, so the current password
    // is required.
    r = call("/api/users/password",
             {{"id", m_aliceId}, {"password", "a brand new password"}, {"current", kAlicePassword}}, m_alice);
    QCOMPARE(json(r), QJsonObject({{"ok", true}}));
    // This browser stays signed in with its databases open; the other one is signed out.
    QCOMPARE(m_app->handle(get("/api/me", m_alice)).status, 200);
    QCOMPARE(m_app->handle(get("/api/me", otherBrowser)).status, 401);
    // The caller's open database stays open through the change.
    QVERIFY(QSqlDatabase::contains(openDb));
    QVERIFY(signIn(*m_app, "Alice", kAlicePassword).isEmpty());
    QVERIFY(!signIn(*m_app, "Alice", "a brand new password").isEmpty());

    // An id that is not a number means one's own sign-in.
    r = call("/api/users/password",
             {{"id", "someone"}, {"password", kAlicePassword}, {"current", "a brand new password"}}, m_alice);
    // Switches Alice back to her first password.
    QCOMPARE(r.status, 200);
    QVERIFY(quarn::password::verify(kAlicePassword, storedHash(m_aliceId)));
}

void TestUsers::anotherPasswordChange()
{
    const int carolId = addSignIn("Carol", "carols old password");
    const QByteArray carol = signIn(*m_app, "Carol", "carols old password");
    const QByteArray carolElsewhere = signIn(*m_app, "Carol", "carols old password");
    const QString carolsDb = openDatabase(carol, carolId);
    const QString alicesDb = openDatabase(m_alice, m_aliceId);
    QVERIFY(!carolsDb.isEmpty() && !alicesDb.isEmpty());

    // Another sign-in's change needs no current password, so an unknown id fails only on lookup,
    // with 404.
    Response r = call("/api/users/password", {{"id", 999999}, {"password", "long enough password"}}, m_alice);
    QCOMPARE(r.status, 404);
    QCOMPARE(json(r).value("error").toString(), QString("no such sign-in"));

    // No current password needed; Carol is signed out everywhere and her databases close.
    QTest::ignoreMessage(QtInfoMsg, "user Alice set a new password for Carol");
    r = call("/api/users/password", {{"id", carolId}, {"password", "carols new password"}}, m_alice);
    QCOMPARE(json(r), QJsonObject({{"ok", true}}));
    QCOMPARE(m_app->handle(get("/api/me", carol)).status, 401);
    QCOMPARE(m_app->handle(get("/api/me", carolElsewhere)).status, 401);
    // Carol's session rows are deleted, not just forgotten in memory, so a restart would not
    // revive them.
    QCOMPARE(scalar("SELECT count(*) FROM quarn.sessions WHERE user_id = ?", {carolId}), 0);
    QVERIFY(!QSqlDatabase::contains(carolsDb));
    // Only Carol's connections close; the caller's stay open.
    QVERIFY(QSqlDatabase::contains(alicesDb));
    QCOMPARE(m_app->handle(get("/api/me", m_alice)).status, 200);
    QVERIFY(!signIn(*m_app, "Carol", "carols new password").isEmpty());
}

void TestUsers::removal()
{
    const int daveId = addSignIn("Dave", "daves own password");
    const QByteArray dave = signIn(*m_app, "Dave", "daves own password");
    const QString davesDb = openDatabase(dave, daveId);
    QVERIFY(!davesDb.isEmpty());
    QSqlQuery layout;
    // Gives each of Dave's connections a layout row, so the test can show that removal leaves no
    // layout behind.
    QVERIFY(layout.exec(QString("INSERT INTO quarn.layouts SELECT id, 'public', 't', 1, 2 "
                                "FROM quarn.connections WHERE user_id = %1").arg(daveId)));

    // Removing oneself is refused even though other sign-ins remain.
    Response r = call("/api/users/remove", {{"id", m_aliceId}}, m_alice);
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r).value("error").toString(), QString("You cannot remove your own sign-in; someone else can."));
    r = call("/api/users/remove", {{"id", 999999}}, m_alice);
    QCOMPARE(r.status, 404);
    QCOMPARE(json(r).value("error").toString(), QString("no such sign-in"));

    QTest::ignoreMessage(QtInfoMsg, "user Alice removed the sign-in Dave");
    r = call("/api/users/remove", {{"id", daveId}}, m_alice);
    QCOMPARE(json(r), QJsonObject({{"ok", true}}));
    QCOMPARE(m_app->handle(get("/api/me", dave)).status, 401);
    QVERIFY(!QSqlDatabase::contains(davesDb));
    QCOMPARE(scalar("SELECT count(*) FROM quarn.connections WHERE user_id = ?", {daveId}), 0);
    QCOMPARE(scalar("SELECT count(*) FROM quarn.layouts l LEFT JOIN quarn.connections c "
                    "ON c.id = l.connection_id WHERE c.id IS NULL"), 0);
    // Only Dave's connection had a layout, so all layouts are gone.
    QCOMPARE(scalar("SELECT count(*) FROM quarn.layouts"), 0);

    // Down to two: either may remove the other; the one left cannot be removed by anybody.
    QVERIFY(QSqlQuery().exec("DELETE FROM quarn.users WHERE username NOT IN ('Alice', 'Carol')"));
    QCOMPARE(userCount(), 2);
    const int carolId = scalar("SELECT id FROM quarn.users WHERE username = 'Carol'");
    const QByteArray carol = signIn(*m_app, "Carol", "carols new password");
    QCOMPARE(call("/api/users/remove", {{"id", m_aliceId}}, carol).status, 200);
    QCOMPARE(userCount(), 1);
    // With one sign-in left, even an unknown id gets 400 rather than 404, so the last-sign-in
    // check comes before the lookup.
    r = call("/api/users/remove", {{"id", 999999}}, carol);
    QCOMPARE(r.status, 400);
    QCOMPARE(json(r).value("error").toString(), QString("The last sign-in cannot be removed."));
    // Her own id gets the own-sign-in message, so that check comes before the last-sign-in check.
    r = call("/api/users/remove", {{"id", carolId}}, carol);
    QCOMPARE(json(r).value("error").toString(), QString("You cannot remove your own sign-in; someone else can."));
    QCOMPARE(userCount(), 1);
}

QTEST_GUILESS_MAIN(TestUsers)
#include "tst_users.moc"
