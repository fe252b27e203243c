#include "AccessFixtures.h"
#include "TestDb.h"
#include "WebRequests.h"
#include "common/Db.h"

#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Uploads wait three hours for their import. The application runs in this process with a
// clock the test moves, so that the hours pass at once.
class TestUploadAge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oldUploadsAreForgottenAtAnyImportRequest();

private:
    http::Response upload(const QString& file, const QByteArray& cookie);
    QStringList folders() const;

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    QDateTime m_now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<quarn::App> m_app;
};

void TestUploadAge::initTestCase()
{
    QUARN_REQUIRE_DB();
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    testdb::fresh("tst_import_uploadage").close();
    QSettings settings(testdb::writeConfig(m_dir.path(), "tst_import_uploadage", {"web/secure_cookie=false"}),
                       QSettings::IniFormat);
    QVERIFY(quarn::db::open(settings));
    QVERIFY(quarn::db::migrate());
    QVERIFY(testweb::addSignIn("ann", "a long password") > 0);
    QVERIFY(testweb::addSignIn("bob", "a long password") > 0);
    m_app = std::make_unique<quarn::App>(settings, [this] { return m_now; });
}

http::Response TestUploadAge::upload(const QString& file, const QByteArray& cookie)
{
    QFile f(accesstest::fixture(file));
    f.open(QIODevice::ReadOnly);
    http::Request request = testweb::post("/api/import/upload", {}, cookie);
    request.body = f.readAll();
    request.headers["x-file-name"] = file.toUtf8();
    return m_app->handle(request);
}

QStringList TestUploadAge::folders() const
{
    return QDir(m_tmp.path()).entryList({"quarn-import-*"}, QDir::Dirs);
}

void TestUploadAge::oldUploadsAreForgottenAtAnyImportRequest()
{
    const QByteArray ann = testweb::signIn(*m_app, "ann", "a long password");
    const QByteArray bob = testweb::signIn(*m_app, "bob", "a long password");
    const QString token = testweb::json(upload("shop.mdb", ann)).value("token").toString();
    QVERIFY(!token.isEmpty());
    QCOMPARE(folders().size(), 1);
    const QJsonObject preview{{"connection", 1}, {"token", token}, {"tables", QJsonArray{"Customers"}}};

    // Three hours to the second: still here. Bob's refused upload is an import request too.
    m_now = m_now.addSecs(3 * 60 * 60);
    QCOMPARE(upload("not_access.mdb", bob).status, 400);
    QCOMPARE(folders().size(), 1);
    QCOMPARE(testweb::json(m_app->handle(testweb::post("/api/import/plan", preview, ann))).value("error").toString(),
             QString("not open"));  // the token was found; only the database is missing

    // One second more, and the next import request of anyone forgets it with its folder.
    m_now = m_now.addSecs(1);
    QCOMPARE(upload("not_access.mdb", bob).status, 400);
    QCOMPARE(folders(), QStringList());
    const http::Response gone = m_app->handle(testweb::post("/api/import/apply", preview, ann));
    QCOMPARE(gone.status, 404);
    QCOMPARE(testweb::json(gone).value("error").toString(),
             QString("The uploaded file is no longer here. Choose it again."));

    // Other requests do not forget: a fresh upload outlives its three hours until an import request.
    QCOMPARE(upload("shop.accdb", ann).status, 200);
    // Four hours: past the upload's three, within the sessions' twelve (they follow this clock too).
    m_now = m_now.addSecs(4 * 60 * 60);
    QCOMPARE(m_app->handle(testweb::get("/api/connections", ann)).status, 200);
    QCOMPARE(folders().size(), 1);
    QCOMPARE(m_app->handle(testweb::post("/api/import/plan", preview, bob)).status, 404);
    QCOMPARE(folders(), QStringList());
}

QTEST_GUILESS_MAIN(TestUploadAge)
#include "tst_uploadage.moc"
