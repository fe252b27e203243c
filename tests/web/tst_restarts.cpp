#include "../import/AccessFixtures.h"
#include "ServerWork.h"
#include "TestCluster.h"
#include "TestDb.h"
#include "TestServer.h"

#include <QDir>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using serverwork::backends;
using serverwork::publicTables;

namespace {

const QString kDown = "Quarnel cannot reach its own database right now. It tries again with each request.";
const QString kDesign = "tst_restarts_design";

} // namespace

// The server, its own database and a design database all live in a cluster of this test's own,
// which the tests stop and restart while the server runs.
class TestRestarts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void ownDatabaseComesBack();
    void ownDatabaseDownIsNoWrongPassword();
    void designDatabaseReopenedAfterRestart();
    void designDatabaseThatStaysAway();
    void lostWhilePlanning();
    void lostWhileApplying();
    void lostWhileImporting();

private:
    QJsonObject design() const;
    QByteArray log() const;
    // Waits until the server's backend on the design database waits for a lock.
    bool serverWaitsForLock() const;
    bool restartWhileServerWaits();

    QTemporaryDir m_tmp;
    QTemporaryDir m_tools;
    TestCluster m_cluster;
    TestServer m_server;
    QByteArray m_cookie;
    int m_conn = 0;
};

void TestRestarts::initTestCase()
{
    QUARN_REQUIRE_DB();
    QVERIFY(m_cluster.start());
    m_cluster.useForTests();
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QVERIFY(QFile::link("/usr/bin/mdb-schema", m_tools.filePath("mdb-schema")));
    QVERIFY(QFile::link("/usr/bin/mdb-count", m_tools.filePath("mdb-count")));
    accesstest::writeProgram(m_tools.path(), "mdb-export", serverwork::kPausingExport);
    m_server.logTo(m_tmp.filePath("server.log"));
    QVERIFY(m_server.start("tst_restarts_app", {"import/mdbtools=" + m_tools.path()}));
    m_cookie = m_server.addAndSignIn("ann");
    QVERIFY(!m_cookie.isEmpty());
    m_conn = m_server.post("/api/connections/save", {{"name", "design"}, {"host", m_cluster.socket()},
                                                     {"port", m_cluster.port()}, {"dbname", kDesign},
                                                     {"username", "postgres"}}, m_cookie)
                 .json().value("id").toInt();
    QVERIFY(m_conn > 0);
}

// Every case starts from a design database with one table t (id, n) and opens it afresh.
void TestRestarts::init()
{
    QSqlDatabase db = testdb::fresh(kDesign);
    QVERIFY(testdb::run(db, "CREATE TABLE t (id integer PRIMARY KEY, n text); INSERT INTO t VALUES (1, '7')"));
    db.close();
    QFile::remove(m_tools.filePath("pause"));
    QFile::remove(m_tools.filePath("waiting"));
    QFile::remove(m_tools.filePath("go"));
    const TestServer::Reply opened = m_server.post("/api/open", {{"id", m_conn}, {"password", ""}}, m_cookie);
    QVERIFY2(opened.status == 200, opened.body.constData());
}

QJsonObject TestRestarts::design() const
{
    return m_server.get(QStringLiteral("/api/model?connection=%1").arg(m_conn), m_cookie).json();
}

QByteArray TestRestarts::log() const
{
    QFile file(m_tmp.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestRestarts::serverWaitsForLock() const
{
    for (int i = 0; i < 400; ++i) {
        if (backends(kDesign, "wait_event_type = 'Lock'") > 0)
            return true;
        QTest::qWait(25);  // lets the pending request go out
    }
    return false;
}

// A fast restart ends the holder and the waiting server in no set order: when the holder goes
// first, the server may be handed the lock and finish its work before its own end arrives. The
// waiting backend is ended first, so the server always loses its connection mid-statement.
bool TestRestarts::restartWhileServerWaits()
{
    if (!serverWaitsForLock())
        return false;
    testdb::value("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + kDesign
                                  + "' AND wait_event_type = 'Lock'");
    return m_cluster.restart();
}

void TestRestarts::ownDatabaseComesBack()
{
    QVERIFY(m_cluster.restart());
    const TestServer::Reply me = m_server.get("/api/me", m_cookie);
    QVERIFY2(me.status == 200, me.body.constData());
    QCOMPARE(me.json().value("name").toString(), QString("ann"));

    QVERIFY(m_cluster.restart());
    const TestServer::Reply signIn = m_server.post("/api/login", {{"username", "ann"}, {"password", "a long password"}});
    QVERIFY2(signIn.status == 200, signIn.body.constData() + QByteArray(" log: ") + log());
    QVERIFY(signIn.headers.value("set-cookie").startsWith("quarn_session="));
    QVERIFY(!log().contains("database: "));  // a restart the server rode out is no outage
}

void TestRestarts::ownDatabaseDownIsNoWrongPassword()
{
    const qsizetype logged = log().size();
    QVERIFY(m_cluster.stop());
    struct Ask {
        QByteArray method;
        QString path;
    };
    for (int round = 0; round < 2; ++round) {
        const TestServer::Reply signIn =
            m_server.post("/api/login", {{"username", "ann"}, {"password", "a long password"}});
        QCOMPARE(signIn.status, 503);
        QCOMPARE(signIn.json().value("error").toString(), kDown);
        QVERIFY(!signIn.headers.contains("set-cookie"));
        for (const QString& path : {"/api/me", "/api/connections", "/api/users"}) {
            const TestServer::Reply reply = m_server.get(path, m_cookie);
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.json().value("error").toString(), kDown);
        }
        const TestServer::Reply save = m_server.post("/api/connections/save", {{"name", "x"}, {"dbname", "x"}}, m_cookie);
        QCOMPARE(save.status, 503);
        const TestServer::Reply page = m_server.get("/login");
        QCOMPARE(page.status, 503);
        QCOMPARE(QString::fromUtf8(page.body), kDown);
        QCOMPARE(m_server.get("/static/app.js").status, 200);
    }
    // One line for the whole outage, however many requests met it.
    QCOMPARE(log().mid(logged).count("database: "), 1);

    QVERIFY(m_cluster.start());
    const TestServer::Reply me = m_server.get("/api/me", m_cookie);
    QVERIFY2(me.status == 200, me.body.constData());
    QCOMPARE(m_server.post("/api/login", {{"username", "ann"}, {"password", "wrong password"}}).json()
                 .value("error").toString(), QString("Wrong name or password."));
    QVERIFY(log().mid(logged).contains("database: connected again"));
}

void TestRestarts::designDatabaseReopenedAfterRestart()
{
    QVERIFY(m_cluster.restart());
    const QJsonObject live = design();
    QCOMPARE(live.value("tables").toArray().size(), 1);
    const QJsonArray list = m_server.get("/api/connections", m_cookie).json().value("connections").toArray();
    QCOMPARE(list.first().toObject().value("open").toBool(), true);
    QVERIFY(m_cluster.restart());
    const TestServer::Reply plan = m_server.post("/api/plan", {{"connection", m_conn}, {"model", live}}, m_cookie);
    QVERIFY2(plan.status == 200, plan.body.constData());
    QCOMPARE(plan.json().value("steps").toArray().size(), 0);
}

void TestRestarts::designDatabaseThatStaysAway()
{
    QVERIFY(testdb::value("postgres", "ALTER DATABASE " + kDesign + " ALLOW_CONNECTIONS false").isNull());
    testdb::value("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + kDesign + "'");
    const TestServer::Reply model = m_server.get(QStringLiteral("/api/model?connection=%1").arg(m_conn), m_cookie);
    testdb::value("postgres", "ALTER DATABASE " + kDesign + " ALLOW_CONNECTIONS true");
    QCOMPARE(model.status, 503);
    const QString why = model.json().value("error").toString();
    QVERIFY2(why.startsWith(kDesign + " cannot be reached right now: ") && why.contains("not currently accepting"),
             qPrintable(why));
    // Once it lets connections in again, the next request opens it with the password kept.
    QCOMPARE(design().value("tables").toArray().size(), 1);
}

void TestRestarts::lostWhilePlanning()
{
    // Changing n to integer makes the planner check the rows, which waits behind this lock.
    QJsonObject changed = design();
    QJsonObject table = changed.value("tables").toArray().first().toObject();
    QJsonArray columns = table.value("columns").toArray();
    QJsonObject n = columns[1].toObject();
    n.insert("type", "integer");
    columns[1] = n;
    table.insert("columns", columns);
    changed.insert("tables", QJsonArray{table});

    // The plan's data checks have five seconds in all; on a busy machine the restart may come
    // only after they gave up and the plan was answered, so that round proves nothing: try again.
    TestServer::Reply lost;
    for (int round = 0; round < 3 && lost.status != 503; ++round) {
        QSqlDatabase holder = testdb::open("holder", kDesign);
        QVERIFY(holder.transaction());
        QVERIFY(testdb::run(holder, "LOCK TABLE t IN ACCESS EXCLUSIVE MODE"));
        TestServer::Later plan = m_server.postLater("/api/plan", {{"connection", m_conn}, {"model", changed}}, m_cookie);
        QVERIFY(restartWhileServerWaits());
        lost = plan.wait();
        holder.close();
        if (lost.status == 200)
            QVERIFY2(QString::fromUtf8(lost.body).contains("Some data checks were skipped"), lost.body.constData());
    }
    QCOMPARE(lost.status, 503);
    QCOMPARE(lost.json().value("error").toString(),
             QString("The connection to %1 was lost while planning; nothing was changed.").arg(kDesign));
    const TestServer::Reply again = m_server.post("/api/plan", {{"connection", m_conn}, {"model", changed}}, m_cookie);
    QVERIFY2(again.status == 200, again.body.constData());
    QVERIFY(again.json().value("steps").toArray().size() > 0);
}

void TestRestarts::lostWhileApplying()
{
    QJsonObject changed = design();
    QJsonObject table = changed.value("tables").toArray().first().toObject();
    QJsonArray columns = table.value("columns").toArray();
    columns.append(serverwork::newColumn("extra"));
    table.insert("columns", columns);
    changed.insert("tables", QJsonArray{table, serverwork::newTable("fresh")});
    const QString hash = m_server.post("/api/plan", {{"connection", m_conn}, {"model", changed}}, m_cookie)
                             .json().value("hash").toString();

    // Reading t is enough to make adding its column wait, and the plan's own checks do not.
    QSqlDatabase holder = testdb::open("holder", kDesign);
    QVERIFY(holder.transaction());
    QVERIFY(testdb::run(holder, "LOCK TABLE t IN ACCESS SHARE MODE"));
    TestServer::Later apply = m_server.postLater(
        "/api/apply", {{"connection", m_conn}, {"model", changed}, {"hash", hash}}, m_cookie);
    QVERIFY(restartWhileServerWaits());
    const TestServer::Reply lost = apply.wait();
    QCOMPARE(lost.status, 503);
    QCOMPARE(lost.json().value("error").toString(),
             QString("The connection to %1 was lost while applying; nothing was changed.").arg(kDesign));
    holder.close();
    QCOMPARE(publicTables(kDesign), 1);
    QCOMPARE(testdb::value(kDesign, "SELECT count(*) FROM information_schema.columns WHERE table_name = 't'").toInt(), 2);

    // The next request reopens the database, and the same change goes through.
    const TestServer::Reply done = m_server.post(
        "/api/apply", {{"connection", m_conn}, {"model", changed}, {"hash", hash}}, m_cookie);
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(publicTables(kDesign), 2);
}

void TestRestarts::lostWhileImporting()
{
    QFile file(accesstest::fixture("shop.mdb"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TestServer::Reply uploaded = m_server.postRaw("/api/import/upload", file.readAll(), m_cookie,
                                                        {{"X-File-Name", "shop.mdb"}});
    QVERIFY2(uploaded.status == 200, uploaded.body.constData());
    QJsonObject request{{"connection", m_conn}, {"token", uploaded.json().value("token")},
                        {"tables", QJsonArray{"Customers", "Orders"}}};
    QVERIFY(m_cluster.restart());  // between the upload and the preview
    const TestServer::Reply preview = m_server.post("/api/import/plan", request, m_cookie);
    QVERIFY2(preview.status == 200, preview.body.constData());
    request.insert("hash", preview.json().value("hash"));

    QVERIFY(serverwork::pauseExportAt(m_tools.path(), 100));
    TestServer::Later apply = m_server.postLater("/api/import/apply", request, m_cookie);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_tools.filePath("waiting")), 60000);
    QVERIFY(m_cluster.restart());
    QFile(m_tools.filePath("go")).open(QIODevice::WriteOnly);
    const TestServer::Reply lost = m_server.importResult(apply.wait(), m_cookie);
    QCOMPARE(lost.status, 503);
    QCOMPARE(lost.json().value("error").toString(),
             QString("The connection to %1 was lost while importing; nothing was imported.").arg(kDesign));
    QCOMPARE(publicTables(kDesign), 1);

    // The upload is still held; the next apply reopens the database and imports.
    QFile::remove(m_tools.filePath("pause"));
    const TestServer::Reply done = m_server.importResult(m_server.post("/api/import/apply", request, m_cookie), m_cookie);
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(testdb::value(kDesign, "SELECT count(*) FROM \"Orders\"").toInt(), 500);
}

QTEST_MAIN(TestRestarts)
#include "tst_restarts.moc"
