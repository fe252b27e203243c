/*
 * Makes the server fail in particular ways and checks that each failure gets its own status and
 * message. databaseErrors hides one table of the server's application schema for a single request
 * and then puts it back. mdbtoolsMissing and diskFullWhileStoringUpload start servers of their own
 * with TMPDIR pointed at a fresh directory, so that whatever an upload leaves behind can be listed
 * afterwards. m_app reaches the server's database directly, and m_conn is a saved connection that
 * is never opened.
 */
#include "../import/AccessFixtures.h"
#include "TestDb.h"
#include "TestServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Each failure answers as what it is: a database error is no "not signed in" and no empty
// list, a missing mdbtools program is no bad file, a full disk is no broken server.
class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void databaseErrors_data();
    void databaseErrors();
    void mdbtoolsMissing();
    void diskFullWhileStoringUpload();

private:
    QByteArray shopFile() const;

    TestServer m_server;
    QByteArray m_cookie;
    QSqlDatabase m_app;
    int m_conn = 0;
};

void TestFaults::initTestCase()
{
    QUARN_REQUIRE_DB();
    QVERIFY(m_server.start("tst_faults_app"));
    m_cookie = m_server.addAndSignIn("ann");
    QVERIFY(!m_cookie.isEmpty());
    m_app = testdb::open("app", "tst_faults_app");
    // Only the layout row's body has a %1, which is filled with this id.
    m_conn = m_server.post("/api/connections/save", {{"name", "x"}, {"dbname", "x"}}, m_cookie).json().value("id").toInt();
    QVERIFY(m_conn > 0);
}

QByteArray TestFaults::shopFile() const
{
    QFile file(accesstest::fixture("shop.mdb"));
    // Empty bytes when the fixture cannot be read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestFaults::databaseErrors_data()
{
    QTest::addColumn<QString>("table");  // made unreadable for the request by a rename
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Each row names a table whose loss must give a 500 with its own message rather than a
    // plausible but wrong answer.
    QTest::newRow("sessions, not 'not signed in'") << "sessions" << "GET" << "/api/me" << "" << 500
                                                  << "could not check the session";
    QTest::newRow("sign-ins, not a wrong password") << "users" << "POST" << "/api/login"
                                                   << R"({"username":"ann","password":"a long password"})" << 500
                                                   << "could not sign in";
    QTest::newRow("connections, not an empty list") << "connections" << "GET" << "/api/connections" << "" << 500
                                                   << "could not list the connections";
    QTest::newRow("connections, not a missing one") << "connections" << "POST" << "/api/open" << R"({"id":1})" << 500
                                                   << "could not read the connection";
    QTest::newRow("positions, not saved anyway") << "layouts" << "POST" << "/api/layout"
                                                << R"({"connection":%1,"positions":[{"schema":"public","table":"t","x":1,"y":2}]})"
                                                << 500 << "could not save the diagram positions";
}

void TestFaults::databaseErrors()
{
    QFETCH(QString, table);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Renaming the table under the quarn schema makes every query on it fail until the rename
    // below.
    QVERIFY(testdb::run(m_app, QStringLiteral("ALTER TABLE quarn.%1 RENAME TO %1_away").arg(table)));
    const QByteArray sent = body.arg(m_conn).toUtf8();
    const TestServer::Reply reply = method == "GET" ? m_server.get(path, m_cookie)
                                                    : m_server.postRaw(path, sent, m_cookie, {{"x-quarn", "1"}});
    // Restored before any check, since a failing QCOMPARE leaves the function at once and would
    // otherwise leave the table renamed for later rows.
    QVERIFY(testdb::run(m_app, QStringLiteral("ALTER TABLE quarn.%1_away RENAME TO %1").arg(table)));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json().value("error").toString(), message);
    // The same session works again once the table is back.
    QCOMPARE(m_server.get("/api/me", m_cookie).status, 200);
}

void TestFaults::mdbtoolsMissing()
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    TestServer server;
    // The mdbtools directory does not exist, so starting mdb-schema fails.
    QVERIFY(server.start("tst_faults_tools_app", {"import/mdbtools=" + tmp.filePath("nowhere")}));
    const QByteArray cookie = server.addAndSignIn("ann");
    const TestServer::Reply reply = server.postRaw("/api/import/upload", shopFile(), cookie, {{"x-quarn", "1"}});
    QVERIFY2(reply.status == 500, reply.body.constData());
    QCOMPARE(reply.json().value("error").toString(), QString("mdb-schema could not be started: is mdbtools installed?"));
    // Neither a folder nor a file from the upload is left behind.
    QCOMPARE(QDir(tmp.path()).entryList({"quarn-import-*"}, QDir::AllEntries), QStringList());
}

void TestFaults::diskFullWhileStoringUpload()
{
    // A small file system of its own stands for a full disk; only root can mount one.
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir tmp;
    // A 256 KiB tmpfs caps the space, so storing the upload runs out of room.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", tmp.path()}) != 0)
        QSKIP("cannot mount a small file system here");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    TestServer::Reply reply;
    {
        TestServer server;
        QVERIFY(server.start("tst_faults_disk_app"));
        const QByteArray cookie = server.addAndSignIn("ann");
        reply = server.postRaw("/api/import/upload", shopFile(), cookie, {{"x-quarn", "1"}});
    }
    const QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QProcess::execute("umount", {tmp.path()});
    // 507 is HTTP's Insufficient Storage.
    QVERIFY2(reply.status == 507, reply.body.constData());
    QCOMPARE(reply.json().value("error").toString(), QString("There is not enough room in %1 for the file.").arg(tmp.path()));
    QCOMPARE(left, QStringList());  // the part that was written went with its folder
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
