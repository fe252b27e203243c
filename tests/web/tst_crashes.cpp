#include "../import/AccessFixtures.h"
#include "ServerWork.h"
#include "TestDb.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using serverwork::backends;
using serverwork::publicTables;

// A server killed in the middle of its work: what PostgreSQL's transaction keeps out of the
// database, and what the next start cleans up in the temporary folder.
class TestCrashes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedDuringImport();
    void killedDuringApply();

private:
    int openDesign(const QString& dbname);
    QStringList uploadFolders() const { return QDir(m_tmp.path()).entryList({"quarn-import-*"}, QDir::Dirs); }
    bool serverGone(const QString& dbname) const;

    QTemporaryDir m_tmp;
    QTemporaryDir m_tools;
    TestServer m_server;
    QByteArray m_cookie;
};

void TestCrashes::initTestCase()
{
    QUARN_REQUIRE_DB();
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QVERIFY(QFile::link("/usr/bin/mdb-schema", m_tools.filePath("mdb-schema")));
    QVERIFY(QFile::link("/usr/bin/mdb-count", m_tools.filePath("mdb-count")));
    accesstest::writeProgram(m_tools.path(), "mdb-export", serverwork::kPausingExport);
    QVERIFY(m_server.start("tst_crashes_app", {"import/mdbtools=" + m_tools.path()}));
    m_cookie = m_server.addAndSignIn("ann");
    QVERIFY(!m_cookie.isEmpty());
}

int TestCrashes::openDesign(const QString& dbname)
{
    const int id = m_server.post("/api/connections/save",
                                 {{"name", dbname}, {"host", testdb::host()}, {"port", testdb::port()},
                                  {"dbname", dbname}, {"username", testdb::superuser()}}, m_cookie)
                       .json().value("id").toInt();
    const TestServer::Reply opened = m_server.post("/api/open", {{"id", id}, {"password", ""}}, m_cookie);
    if (opened.status != 200)
        qWarning("open: %s", opened.body.constData());
    return id;
}

// The killed server's backend ends once it notices its client is gone, rolling back its work.
bool TestCrashes::serverGone(const QString& dbname) const
{
    for (int i = 0; i < 600; ++i) {
        if (backends(dbname) == 0)
            return true;
        QTest::qWait(50);
    }
    return false;
}

void TestCrashes::killedDuringImport()
{
    const QString dbname = "tst_crashes_import";
    testdb::fresh(dbname).close();
    const int conn = openDesign(dbname);
    QFile file(accesstest::fixture("big.mdb"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const TestServer::Reply uploaded = m_server.postRaw("/api/import/upload", file.readAll(), m_cookie,
                                                        {{"X-File-Name", "big.mdb"}});
    QVERIFY2(uploaded.status == 200, uploaded.body.constData());
    QJsonObject request{{"connection", conn}, {"token", uploaded.json().value("token")},
                        {"tables", QJsonArray{"Stations", "Measurements"}}};
    const TestServer::Reply preview = m_server.post("/api/import/plan", request, m_cookie);
    QVERIFY2(preview.status == 200, preview.body.constData());
    request.insert("hash", preview.json().value("hash"));

    // The export of Measurements stops after 100,000 of its rows, many batches into the copy.
    QVERIFY(serverwork::pauseExportAt(m_tools.path(), 100001));
    TestServer::Later apply = m_server.postLater("/api/import/apply", request, m_cookie);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_tools.filePath("waiting")), 120000);
    QCOMPARE(publicTables(dbname), 0);  // the tables exist only inside the import's transaction
    m_server.kill();
    QFile(m_tools.filePath("go")).open(QIODevice::WriteOnly);  // lets the orphaned export end
    // The import answered at once with its job and copies on; the server dies under it.
    QCOMPARE(apply.wait().status, 200);
    QVERIFY(serverGone(dbname));
    QCOMPARE(publicTables(dbname), 0);
    QCOMPARE(uploadFolders().size(), 1);  // the killed import's copy of the file

    // The next start removes what this account's stopped servers left, and nothing else.
    const QString live = QStringLiteral("quarn-import-%1-Keep01").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir(m_tmp.path()).mkdir(live));
    QVERIFY(QDir(m_tmp.path()).mkdir("quarn-import-Old001"));  // from a server that named no process
    QFile notAFolder(m_tmp.filePath("quarn-import-1-file"));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    QStringList kept{live};
    if (::geteuid() == 0) {
        const QString foreign = "quarn-import-1-Other1";
        QVERIFY(QDir(m_tmp.path()).mkdir(foreign));
        QVERIFY(QProcess::execute("chown", {"nobody", m_tmp.filePath(foreign)}) == 0);
        kept << foreign;
    }
    QVERIFY(m_server.restart());
    kept.sort();
    QStringList left = uploadFolders();
    left.sort();
    QCOMPARE(left, kept);
    QVERIFY(QFile::exists(m_tmp.filePath("quarn-import-1-file")));
    QFile::remove(m_tools.filePath("pause"));
}

void TestCrashes::killedDuringApply()
{
    if (m_server.get("/api/me", m_cookie).status != 200)
        m_cookie = m_server.post("/api/login", {{"username", "ann"}, {"password", "a long password"}})
                       .headers.value("set-cookie").split(';').first();
    const QString dbname = "tst_crashes_apply";
    QSqlDatabase db = testdb::fresh(dbname);
    QVERIFY(testdb::run(db, "CREATE TABLE a (id integer PRIMARY KEY); CREATE TABLE z (id integer PRIMARY KEY)"));
    const int conn = openDesign(dbname);
    QJsonObject changed = m_server.get(QStringLiteral("/api/model?connection=%1").arg(conn), m_cookie).json();
    QJsonArray tables = changed.value("tables").toArray();
    for (int i = 0; i < tables.size(); ++i) {
        QJsonObject table = tables[i].toObject();
        table.insert("columns", table.value("columns").toArray() + serverwork::newColumn("extra"));
        tables[i] = table;
    }
    changed.insert("tables", tables);
    const QJsonObject preview = m_server.post("/api/plan", {{"connection", conn}, {"model", changed}}, m_cookie).json();
    const QJsonArray steps = preview.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    // a is changed first and z waits: killing the server then shows that a step already run
    // does not stay.
    QVERIFY2(steps[0].toObject().value("sql").toString().contains("\"a\"")
                 && steps[1].toObject().value("sql").toString().contains("\"z\""),
             qPrintable(preview.value("sql").toString()));

    QVERIFY(db.transaction());
    QVERIFY(testdb::run(db, "LOCK TABLE z IN ACCESS SHARE MODE"));
    TestServer::Later apply = m_server.postLater(
        "/api/apply", {{"connection", conn}, {"model", changed}, {"hash", preview.value("hash")}}, m_cookie);
    QTRY_VERIFY_WITH_TIMEOUT(backends(dbname, "wait_event_type = 'Lock'") > 0, 20000);
    m_server.kill();
    QVERIFY(db.commit());
    QCOMPARE(apply.wait().status, 0);
    QVERIFY(serverGone(dbname));
    QCOMPARE(testdb::value(dbname, "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public'")
                 .toInt(), 2);
    QVERIFY(m_server.restart());
}

QTEST_MAIN(TestCrashes)
#include "tst_crashes.moc"
