/*
 * Drives the import endpoints of a running test server from start to finish. Each test gets a
 * database through testdb, saves and opens it as a connection, uploads an Access fixture, asks
 * /api/import/plan for a preview and its hash, then starts /api/import/apply and polls
 * /api/import/progress until the job reports done. The server runs wrapper scripts instead of the
 * mdbtools programs. Control files written next to those scripts inject export, count and schema
 * faults, so a test that sets one must clear it before its checks. Results are read from the JSON
 * answers, the apply history, the upload folders under the temporary directory and direct queries
 * on the target database. Shared state is one server, two signed-in cookies and two temporary
 * folders, all set up in initTestCase.
 */
#include "AccessFixtures.h"
#include "TestDb.h"
#include "TestServer.h"
#include "WebRequests.h"
#include "model/Introspect.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using accesstest::fixture;

namespace {

// The mdbtools programs are the real ones unless a control file says otherwise. "export-fault"
// names a mode and a table: "fail" makes the export of that table fail, "first100" lets only
// its first 100 rows through. "count-fault" names a table that mdb-count then says has 100
// rows, so that with "first100" the file reads as one whose rows break a relationship.
// "schema-fault" makes mdb-schema list an index of Products without fields, as it does for
// some ACE files.
const QByteArray kExport = R"(dir=$(dirname "$0")
table="${@: -1}"
if [ -f "$dir/export-fault" ]; then
  mode=$(sed -n 1p "$dir/export-fault"); name=$(sed -n 2p "$dir/export-fault")
  if [ "$table" = "$name" ] && [ "$mode" = fail ]; then echo "cannot read $table" >&2; exit 1; fi
  if [ "$table" = "$name" ] && [ "$mode" = first100 ]; then
    # A row ends at a line break outside quotes: memo fields hold line breaks of their own.
    /usr/bin/mdb-export "$@" | awk '{ print; quotes += gsub("\042", "&"); if (quotes % 2 == 0 && ++rows == 100) exit }'
    exit 0
  fi
fi
exec /usr/bin/mdb-export "$@"
)";

// Only the last argument is compared with the file's content, so the fault touches the one table
// named in count-fault. Every other call runs the real mdb-count with all its arguments.
const QByteArray kCount = R"SH(dir=$(dirname "$0")
if [ -f "$dir/count-fault" ] && [ "${@: -1}" = "$(cat "$dir/count-fault")" ]; then echo 100; exit 0; fi
exec /usr/bin/mdb-count "$@"
)SH";

// The fault applies only when the last argument is mysql. It writes a warning to stderr and adds
// one ADD INDEX line with an empty field list right after the Products primary key line, so the
// rest of the schema passes through unchanged.
const QByteArray kSchema = R"SH(dir=$(dirname "$0")
if [ -f "$dir/schema-fault" ] && [ "${@: -1}" = mysql ]; then
  printf 'can\047t find index\n' >&2
  /usr/bin/mdb-schema "$@" | sed 's/^ALTER TABLE `Products` ADD PRIMARY KEY.*/&\nALTER TABLE `Products` ADD INDEX `Lost` ();/'
  exit 0
fi
exec /usr/bin/mdb-schema "$@"
)SH";

// The server's limit for a design's request, which the import's requests share.
constexpr int kDesignMb = 8;

// Tables of the shop fixtures in the order the upload answer lists them: upload checks their
// count, that Customers comes first and that index 3 is Order Lines.
const QStringList kShopTables{"Customers", "Products", "Orders", "Order Lines", "Notes", "Umsätze 2024", "EmptyTable"};

// QJsonObject keeps its keys sorted, so two objects with the same members give the same string
// whatever order they were built in. This lets QCOMPARE show the whole difference, and lets tests
// search the text for a substring.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns the first column of the first row, which also covers INSERT ... RETURNING. On an error
// or an empty result it logs the SQL and returns an invalid QVariant, which reads as 0 or an empty
// string, so the QCOMPARE that follows fails with the query in the log.
QVariant scalar(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) {
        qWarning("%s", qPrintable(sql));
        return {};
    }
    return q.value(0);
}

} // namespace

// Qt Test runs each private slot as a test function in declaration order, and each slot ending in
// _data supplies the rows for the slot of the same name without the suffix.
class TestImportEndpoints : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void upload_data();
    void upload();
    void tokensBelongToTheirUploader();
    void nameClashOnlyInPublic();
    void previewShowsCopiesAndNotes();
    void previewWithRowsDoesNotApplyWithout();
    void applyImportsDesignAndRows();
    void applyWithoutRows();
    void brokenRelationshipIsLeftOut();
    void oddFieldNamesArriveWhole();
    void keyTheRowsBreakIsLeftOut();
    void indexWithoutFieldsIsLeftOut();
    void sqlFriendlyNames();
    void serverAnswersWhileRowsAreCopied();
    void stopRollsBack();
    void failureChangesNothing_data();
    void failureChangesNothing();
    void largeAndCompressedRequests_data();
    void largeAndCompressedRequests();

private:
    int freshTarget(const QString& dbname, QSqlDatabase* db);
    QString upload(const QString& file, const QByteArray& cookie = {}, QJsonObject* answer = nullptr) const;
    QJsonObject body(int connection, const QString& token, const QStringList& tables, bool data = true) const;
    TestServer::Reply plan(const QJsonObject& body) const;
    TestServer::Reply apply(QJsonObject body, const QString& hash) const;
    TestServer::Reply follow(const QString& job) const;
    QStringList uploadFolders() const;
    void setExportFault(const QString& mode, const QString& table);
    void setFault(const QString& control, const QString& text);

    QTemporaryDir m_tmp;    // the server's temporary folder, where the uploads go
    QTemporaryDir m_tools;  // the mdbtools programs the server runs
    // One server for all tests; its uploads and finished jobs carry over from one test to the
    // next.
    TestServer m_server;
    // Session cookie of the user who owns every connection, upload and job unless a test passes
    // another.
    QByteArray m_ann;
    // Second user's cookie, used only to show that m_ann's tokens, jobs and stops are refused to
    // anyone else.
    QByteArray m_bob;
};

void TestImportEndpoints::initTestCase()
{
    QUARN_REQUIRE_DB();
    // Must be set before start so the server's upload folders land in m_tmp, where uploadFolders
    // looks for them.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));  // inherited by the server
    // The wrappers find their control files through the folder of $0, so the files that setFault
    // and setExportFault write in m_tools reach them.
    accesstest::writeProgram(m_tools.path(), "mdb-schema", kSchema);
    accesstest::writeProgram(m_tools.path(), "mdb-count", kCount);
    accesstest::writeProgram(m_tools.path(), "mdb-export", kExport);
    // import/mdbtools points the server at the wrappers, and web/max_design_mb sets the limit that
    // the last row of largeAndCompressedRequests goes past.
    QVERIFY(m_server.start("tst_import_endpoints_app",
                           {"import/mdbtools=" + m_tools.path(), "web/max_design_mb=" + QString::number(kDesignMb)}));
    // Both users sign in once here; every later test reuses these cookies.
    m_ann = m_server.addAndSignIn("ann");
    m_bob = m_server.addAndSignIn("bob");
    QVERIFY(!m_ann.isEmpty() && !m_bob.isEmpty());
}

// Gets a database from testdb::fresh, saves a connection to it as the superuser, opens it with an
// empty password for m_ann, and returns the saved id. A failed open is only logged, so the test
// that follows fails on the server's answer instead.
int TestImportEndpoints::freshTarget(const QString& dbname, QSqlDatabase* db)
{
    *db = testdb::fresh(dbname);
    // If saving fails, the missing id reads as 0.
    const int id = m_server.post("/api/connections/save",
                                 {{"name", dbname}, {"host", testdb::host()}, {"port", testdb::port()},
                                  {"dbname", dbname}, {"username", testdb::superuser()}},
                                 m_ann)
                       .json().value("id").toInt();
    const TestServer::Reply opened = m_server.post("/api/open", {{"id", id}, {"password", ""}}, m_ann);
    if (opened.status != 200)
        qWarning("open: %s", opened.body.constData());
    return id;
}

// Posts a fixture's bytes as the raw body, with the file name percent-encoded in X-File-Name, as
// m_ann unless another cookie is given. Returns the token from the answer, or an empty string if
// the fixture cannot be read or the answer has none; the whole answer is copied out for tests that
// check its notes.
QString TestImportEndpoints::upload(const QString& file, const QByteArray& cookie, QJsonObject* answer) const
{
    QFile f(fixture(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const TestServer::Reply reply = m_server.postRaw("/api/import/upload", f.readAll(),
                                                     cookie.isEmpty() ? m_ann : cookie,
                                                     {{"X-File-Name", QUrl::toPercentEncoding(file)}});
    if (reply.status != 200)
        qWarning("upload: %s", reply.body.constData());
    if (answer)
        *answer = reply.json();
    return reply.json().value("token").toString();
}

// Builds the body that plan and apply share. Setting data to false asks for the design alone,
// which changes the hash: previewShowsCopiesAndNotes shows that the version with rows adds +data
// to it.
QJsonObject TestImportEndpoints::body(int connection, const QString& token, const QStringList& tables, bool data) const
{
    return {{"connection", connection}, {"token", token}, {"tables", QJsonArray::fromStringList(tables)}, {"data", data}};
}

// Every plan goes out as m_ann, the owner of the connections made by freshTarget.
TestServer::Reply TestImportEndpoints::plan(const QJsonObject& body) const
{
    return m_server.post("/api/import/plan", body, m_ann);
}

// Starts the import and follows it to its end: the answer is the import's result.
TestServer::Reply TestImportEndpoints::apply(QJsonObject body, const QString& hash) const
{
    // The hash ties the apply to one preview; a request that differs from it, such as one without
    // rows, is answered 409 in previewWithRowsDoesNotApplyWithout.
    body.insert("hash", hash);
    const TestServer::Reply started = m_server.post("/api/import/apply", body, m_ann);
    const QString job = started.json().value("job").toString();
    // A refusal before any job starts is returned as it is, so callers read its status and error
    // the same way as a finished job's.
    if (started.status != 200 || job.isEmpty())
        return started;
    return follow(job);
}

// Polls every 20 ms for up to 6000 rounds, 6000 × 20 ms = 120 s plus request time. It returns the
// first answer that is not 200 or that says done; if the job never ends it returns an empty Reply,
// which fails the caller's status check.
TestServer::Reply TestImportEndpoints::follow(const QString& job) const
{
    for (int i = 0; i < 6000; ++i) {
        const TestServer::Reply progress = m_server.get("/api/import/progress?job=" + job, m_ann);
        // A finished job reports its outcome through the progress reply: a stopped import comes
        // back here as 409 and a failed one as 400.
        if (progress.status != 200 || progress.json().value("done").toBool())
            return progress;
        QThread::msleep(20);
    }
    return {};
}

// Sorted by name so two listings compare equal; tests count the folders to see whether an upload
// was kept or consumed.
QStringList TestImportEndpoints::uploadFolders() const
{
    return QDir(m_tmp.path()).entryList({"quarn-import-*"}, QDir::Dirs, QDir::Name);
}

void TestImportEndpoints::setExportFault(const QString& mode, const QString& table)
{
    QFile control(m_tools.filePath("export-fault"));
    if (mode.isEmpty()) {
        control.remove();
        return;
    }
    // A failing QVERIFY returns only from this helper, but the failure is still recorded against
    // the running test.
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write((mode + "\n" + table + "\n").toUtf8());
}

// Same as setExportFault for count-fault and schema-fault: the text is written as given, and empty
// text removes the file so the wrapper passes straight through.
void TestImportEndpoints::setFault(const QString& control, const QString& text)
{
    QFile file(m_tools.filePath(control));
    if (text.isEmpty()) {
        file.remove();
        return;
    }
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

void TestImportEndpoints::upload_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("sentName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stored");  // the stored file's name, or the start of the refusal
    QTest::addColumn<QString>("name");
    QTest::newRow("ACE file") << "shop.accdb" << QByteArray("C%3A%2Fdata%2FShop.accdb") << 200 << "upload.accdb"
                              << "Shop.accdb";
    QTest::newRow("Jet file") << "shop.mdb" << QByteArray("Ums%C3%A4tze.mdb") << 200 << "upload.mdb"
                              << "Umsätze.mdb";
    // With no header the answer's name is empty, yet the file is still stored as upload.mdb.
    QTest::newRow("no name sent") << "shop.mdb" << QByteArray() << 200 << "upload.mdb" << "";
    QTest::newRow("text file") << "not_access.mdb" << QByteArray("not_access.mdb") << 400
                               << "That is not a Microsoft Access database (.mdb or .accdb)." << "";
    QTest::newRow("only system tables") << "empty_system_only.mdb" << QByteArray("e.mdb") << 400
                                        << "No tables were found in the file." << "";
    QTest::newRow("cut short") << "truncated.mdb" << QByteArray("t.mdb") << 400
                               << "mdb-schema could not read the file" << "";
    QTest::newRow("encoded pages") << "encoded.mdb" << QByteArray("e.mdb") << 400
                                   << "This file is encrypted or protected by a password. Open it in Access, remove "
                                      "the password or encryption, save it, and import it again." << "";
    // mdbtools reads a file that only has a password, so it is imported as any other.
    QTest::newRow("password only") << "password.mdb" << QByteArray("p.mdb") << 200 << "upload.mdb" << "p.mdb";
}

// Posts the bytes directly rather than through the upload helper, so the header can be left out or
// sent exactly as given. A refusal must leave the upload folders as they were; an acceptance must
// add one folder holding one file with the same bytes.
void TestImportEndpoints::upload()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, sentName);
    QFETCH(int, status);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFile f(fixture(file));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Taken before the post so the new folder can be found by difference afterwards.
    const QStringList before = uploadFolders();
    QMap<QByteArray, QByteArray> headers;
    if (!sentName.isEmpty())
        headers.insert("X-File-Name", sentName);
    const TestServer::Reply reply = m_server.postRaw("/api/import/upload", bytes, m_ann, headers);
    QCOMPARE(reply.status, status);
    const QJsonObject answer = reply.json();
    if (status != 200) {
        // Only the start is compared, so any text after it, such as a tool's own message, does not
        // matter.
        QVERIFY2(answer.value("error").toString().startsWith(stored), reply.body.constData());
        QCOMPARE(uploadFolders(), before);
        return;
    }

    QCOMPARE(answer.value("name").toString(), name);
    // Tokens are expected to be exactly 24 characters long.
    QCOMPARE(answer.value("token").toString().size(), 24);
    QStringList names;
    for (const QJsonValue& t : answer.value("tables").toArray())
        names << t.toObject().value("name").toString();
    QCOMPARE(names.size(), kShopTables.size());
    QCOMPARE(names.first(), QString("Customers"));
    // Index 3 is Order Lines, matching kShopTables. compact makes the comparison ignore member
    // order: 1234 rows and 5 fields.
    const QJsonObject lines = answer.value("tables").toArray()[3].toObject();
    QCOMPARE(compact(lines), compact({{"name", "Order Lines"}, {"rows", 1234}, {"fields", 5}}));
    QCOMPARE(answer.value("relationships").toInt(), 4);
    QVERIFY(answer.value("notes").toArray().size() >= 2);  // the unenforced relationship, shortened names
    // Dates the copy cannot read are told before anything is applied.
    QVERIFY2(answer.value("notes").toArray().contains(
                 QString("2 dates in Born of Customers could not be read from the file (outside the years mdbtools can "
                         "read) and will be left empty.")),
             reply.body.constData());

    // One new private folder holding exactly the uploaded bytes.
    QStringList added = uploadFolders();
    // removeOne drops each old name once, leaving only folders this upload created.
    for (const QString& old : before)
        added.removeOne(old);
    QCOMPARE(added.size(), 1);
    const QString dir = m_tmp.filePath(added.first());
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{stored});
    // Neither group nor others may read the folder, so the masked permission bits must be empty.
    QCOMPARE(QFile(dir).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile kept(dir + "/" + stored);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), bytes);
}

// m_bob sends both m_ann's real token and one that never existed, and gets the same 404 and text
// for each, so a valid token of another user cannot be told from an unknown one.
void TestImportEndpoints::tokensBelongToTheirUploader()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_tokens", &db);
    const QString token = upload("shop.mdb");
    QVERIFY(!token.isEmpty());
    const QString gone = "The uploaded file is no longer here. Choose it again.";
    for (const QString& t : {token, QString("no-such-token")}) {
        const TestServer::Reply bob = m_server.post("/api/import/plan", body(conn, t, {"Customers"}), m_bob);
        QCOMPARE(bob.status, 404);
        QCOMPARE(bob.json().value("error").toString(), gone);
    }
    // The token is checked before the connection: Bob learns nothing about Ann's databases.
    QCOMPARE(plan(body(conn, token, {"Customers"})).status, 200);
    // conn + 1000 is an id that is not open for m_ann; the token is valid, so the error comes from
    // the connection check.
    QCOMPARE(plan(body(conn + 1000, token, {"Customers"})).json().value("error").toString(), QString("not open"));
    // A table name the upload does not list does not count as a choice, so nothing is left chosen.
    QCOMPARE(plan(body(conn, token, {"Nowhere"})).json().value("error").toString(),
             QString("Choose at least one table to import."));
}

// Products exists in public, while Customers exists only in the schema other. The clash is
// reported only for public, and the planned table is qualified with "public", so the other
// schema's Customers is left alone.
void TestImportEndpoints::nameClashOnlyInPublic()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_clash", &db);
    QVERIFY(testdb::run(db, "CREATE TABLE \"Products\" (id integer);"
                            "CREATE SCHEMA other; CREATE TABLE other.\"Customers\" (id integer)"));
    const QString token = upload("shop.accdb");
    const TestServer::Reply clash = plan(body(conn, token, {"Customers", "Products"}));
    QCOMPARE(clash.status, 400);
    QCOMPARE(clash.json().value("error").toString(),
             QString("tst_import_clash already has a table called Products. Leave that one out, or rename the "
                     "existing table first."));
    // Leaving the clashing table out is enough for the plan to pass.
    const TestServer::Reply fine = plan(body(conn, token, {"Customers"}));
    QVERIFY2(fine.status == 200, fine.body.constData());
    QVERIFY(fine.json().value("sql").toString().contains("CREATE TABLE \"public\".\"Customers\""));
}

// Plans the same four tables with and without rows. The two previews must share their SQL, differ
// in hash only by +data, and differ in steps only by the copies, and the copies must come before
// any key or relationship.
void TestImportEndpoints::previewShowsCopiesAndNotes()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_preview", &db);
    QJsonObject uploaded;
    const QString token = upload("shop.mdb", m_ann, &uploaded);
    const QStringList chosen{"Customers", "Orders", "EmptyTable", "Order Lines"};
    const QJsonObject withRows = plan(body(conn, token, chosen)).json();
    const QJsonObject designOnly = plan(body(conn, token, chosen, false)).json();
    // For example, a design hash h gives h+data when rows are asked for.
    QCOMPARE(withRows.value("hash").toString(), designOnly.value("hash").toString() + "+data");
    QCOMPARE(withRows.value("sql").toString(), designOnly.value("sql").toString());

    QStringList says;
    for (const QJsonValue& s : withRows.value("steps").toArray())
        says << s.toObject().value("say").toString();
    // firstCopy must be above 0, because some design steps come before any copy.
    const int firstCopy = says.indexOf("Copy 200 rows into Customers");
    QVERIFY2(firstCopy > 0, qPrintable(says.join('\n')));
    // Copies in file order, only for tables with rows, just before the first relationship.
    QCOMPARE(says.mid(firstCopy, 3),
             QStringList({"Copy 200 rows into Customers", "Copy 500 rows into Orders", "Copy 1,234 rows into Order Lines"}));
    // Then the keys, each of which the rows may break, then the relationships.
    QCOMPARE(says.mid(firstCopy + 3, 4),
             QStringList({"ID becomes the primary key of Customers (left out if the file's rows break it)",
                          "OrderID becomes the primary key of Orders (left out if the file's rows break it)",
                          "OrderID + LineNo becomes the primary key of Order Lines (left out if the file's rows break it)",
                          "ID becomes the primary key of EmptyTable (left out if the file's rows break it)"}));
    // firstCopy + 7 is the step after the three copies and the four keys: the first relationship.
    const QString relationship = says.at(firstCopy + 7);
    QVERIFY2(relationship.endsWith(" (left out if the old rows break it)"), qPrintable(relationship));
    for (const QString& say : says.mid(0, firstCopy))
        QVERIFY2(!say.contains("left out") && !say.contains("primary key"), qPrintable(say));
    // Two relationships among the chosen tables; Products and Notes were not chosen.
    QCOMPARE(says.filter(" (left out if the old rows break it)").size(), 2);
    // Four tables are chosen, but EmptyTable has no rows and gets no copy step, so rows add 3
    // steps, not 4.
    QCOMPARE(withRows.value("steps").toArray().size(), designOnly.value("steps").toArray().size() + 3);
    QVERIFY(designOnly.value("steps").toArray().size() > 0);
    QVERIFY(!compact(designOnly).contains("\"say\":\"Copy "));

    // The reader's notes come first, as information.
    const QJsonArray notes = uploaded.value("notes").toArray();
    const QJsonArray warnings = withRows.value("warnings").toArray();
    // The warnings start with the upload's notes, turned into info entries in the same order;
    // later warnings may come from the plan itself.
    QVERIFY(!notes.isEmpty() && warnings.size() >= notes.size());
    QVERIFY(compact(withRows).contains("in Born of Customers could not be read from the file (outside the years "
                                       "mdbtools can read) and will be left empty."));
    for (int i = 0; i < notes.size(); ++i)
        QCOMPARE(compact(warnings[i].toObject()), compact({{"level", "info"}, {"text", notes[i]}}));
    // toBool(true) makes a missing blocked field count as true, so the check fails unless the
    // field is present and false.
    QCOMPARE(withRows.value("blocked").toBool(true), false);
}

// A hash from a preview with rows does not match the same request without rows. The apply is
// refused with 409 before any change, and public stays without tables.
void TestImportEndpoints::previewWithRowsDoesNotApplyWithout()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_stale", &db);
    const QString token = upload("shop.mdb");
    const QString hash = plan(body(conn, token, {"Customers"})).json().value("hash").toString();
    const TestServer::Reply refused = apply(body(conn, token, {"Customers"}, false), hash);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json().value("error").toString(),
             QString("The database changed since the preview. Look at the import again before applying."));
    QCOMPARE(scalar(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").toInt(), 0);
}

// Imports six of the seven shop tables with rows. Checks the answer's counts, that the upload was
// consumed, that the history entry matches the preview, and what PostgreSQL now holds.
void TestImportEndpoints::applyImportsDesignAndRows()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_apply", &db);
    const QStringList folders = uploadFolders();
    const QString token = upload("shop.accdb");
    QCOMPARE(uploadFolders().size(), folders.size() + 1);
    QStringList chosen = kShopTables;
    chosen.removeOne("Notes");
    const QJsonObject request = body(conn, token, chosen);
    const TestServer::Reply preview = plan(request);
    QCOMPARE(preview.status, 200);
    const TestServer::Reply done = apply(request, preview.json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    const QJsonObject answer = done.json();
    QCOMPARE(answer.value("tables").toInt(), 6);
    // 200 Customers + 50 Products + 500 Orders + 1,234 Order Lines + 4 Umsätze 2024 = 1,988, with
    // EmptyTable adding 0.
    QCOMPARE(answer.value("rows").toInt(), 200 + 50 + 500 + 1234 + 4);
    QCOMPARE(answer.value("leftOut").toArray(), QJsonArray());
    QVERIFY2(compact(answer).contains("dates in Born of Customers could not be read"), done.body.constData());
    QCOMPARE(uploadFolders(), folders);  // the upload is consumed
    // The history has the import with every step the preview showed, the copies included.
    const QJsonObject recorded =
        m_server.get(QString("/api/applies?connection=%1").arg(conn), m_ann).json()["applies"][0].toObject();
    QCOMPARE(recorded.value("kind").toString(), QString("import"));
    QCOMPARE(recorded.value("result").toString(), QString("applied"));
    QCOMPARE(recorded.value("steps").toInt(), preview.json().value("steps").toArray().size());
    QCOMPARE(recorded.value("hash").toString(), preview.json().value("hash").toString());

    // Rows, keys, indexes, descriptions and relationships, as PostgreSQL sees them.
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Order Lines\"").toInt(), 1234);
    QCOMPARE(scalar(db, "SELECT \"Name\" FROM \"Customers\" WHERE \"ID\" = 1").toString().isEmpty(), false);
    QCOMPARE(scalar(db, "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'p' "
                        "AND conrelid = '\"Order Lines\"'::regclass").toString(),
             QString("PRIMARY KEY (\"OrderID\", \"LineNo\")"));
    QCOMPARE(scalar(db, "SELECT string_agg(pg_get_constraintdef(oid), ' | ' ORDER BY 1) FROM pg_constraint "
                        "WHERE contype = 'u' AND conrelid = '\"Products\"'::regclass").toString(),
             QString("UNIQUE (\"Code\")"));
    // regexp_replace removes each index's generated name so the text does not depend on naming.
    // The primary key and the Code index are filtered out; the latter is checked above as a UNIQUE
    // constraint.
    QCOMPARE(scalar(db, "SELECT string_agg(regexp_replace(indexdef, 'INDEX \\S+ ', 'INDEX '), ' | ' ORDER BY indexdef) "
                        "FROM pg_indexes WHERE tablename = 'Products' AND indexname NOT LIKE '%pkey' "
                        "AND indexname NOT LIKE '%Code%'").toString(),
             QString("CREATE INDEX ON public.\"Products\" USING btree (\"Name\") | "
                     "CREATE UNIQUE INDEX ON public.\"Products\" USING btree (\"Category\", \"Name\")"));
    QCOMPARE(scalar(db, "SELECT obj_description('\"Customers\"'::regclass, 'pg_class')").toString(),
             QString("People who buy things."));
    QCOMPARE(scalar(db, "SELECT col_description('\"Customers\"'::regclass, 2)").toString(),
             QString("Customer's full name"));
    // confupdtype and confdeltype are PostgreSQL's one-letter actions, a for no action and c for
    // cascade. Order Lines to Orders cascades on delete only, Order Lines to Products does
    // neither, and Orders to Customers cascades on both.
    QCOMPARE(scalar(db, "SELECT string_agg(format('%s>%s %s%s', conrelid::regclass, confrelid::regclass, confupdtype, "
                        "confdeltype), ', ' ORDER BY conrelid::regclass::text, confrelid::regclass::text) "
                        "FROM pg_constraint WHERE contype = 'f'").toString(),
             QString("\"Order Lines\">\"Orders\" ac, \"Order Lines\">\"Products\" aa, \"Orders\">\"Customers\" cc"));
    // AutoNumbers go on above the largest copied value.
    QCOMPARE(scalar(db, "INSERT INTO \"Customers\" (\"Name\") VALUES ('New') RETURNING \"ID\"").toInt(), 201);
    // EmptyTable had no rows copied, so its sequence still starts at 1.
    QCOMPARE(scalar(db, "INSERT INTO \"EmptyTable\" (\"Label\") VALUES ('x') RETURNING \"ID\"").toInt(), 1);

    // The import planned again against the result has nothing left to do for the design.
    const QJsonObject live = quarn::model::introspect(db);
    // introspect reads the live design back as the model the server plans with. A plan of that
    // model against the same database must have no steps, so the import left nothing that a design
    // apply would still change.
    QCOMPARE(live.value("tables").toArray().size(), 6);
    QCOMPARE(m_server.post("/api/plan", {{"connection", conn}, {"model", live}}, m_ann)
                 .json().value("steps").toArray().size(), 0);

    // The first apply consumed the upload, so repeating the same request and hash finds no file.
    const TestServer::Reply again = apply(request, preview.json().value("hash").toString());
    QCOMPARE(again.status, 404);
    QCOMPARE(again.json().value("error").toString(), QString("The uploaded file is no longer here. Choose it again."));
}

// Design only: both tables are created empty, and the AutoNumber of Customers starts at 1 because
// nothing was copied.
void TestImportEndpoints::applyWithoutRows()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_design_only", &db);
    const QJsonObject request = body(conn, upload("shop.mdb"), {"Customers", "Orders"}, false);
    const TestServer::Reply done = apply(request, plan(request).json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(done.json().value("rows").toInt(), 0);
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Orders\"").toInt(), 0);
    QCOMPARE(scalar(db, "INSERT INTO \"Customers\" (\"Name\") VALUES ('First') RETURNING \"ID\"").toInt(), 1);
}

// count-fault makes mdb-count say Customers has 100 rows, and first100 lets only those through, so
// the row count check passes. Orders still refers to customers 101 to 200, so that relationship
// cannot be added. The import commits with it left out.
void TestImportEndpoints::brokenRelationshipIsLeftOut()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_left_out", &db);
    setFault("count-fault", "Customers");
    setExportFault("first100", "Customers");
    const QJsonObject request = body(conn, upload("shop.mdb"), {"Customers", "Orders", "Order Lines"});
    const QString hash = plan(request).json().value("hash").toString();
    const TestServer::Reply done = apply(request, hash);
    // Faults are cleared before any check, because a failing QVERIFY returns at once and would
    // otherwise leave them for later tests.
    setExportFault({}, {});
    setFault("count-fault", {});
    QVERIFY2(done.status == 200, done.body.constData());
    const QJsonArray leftOut = done.json().value("leftOut").toArray();
    QCOMPARE(leftOut.size(), 1);  // orders of customers 101 to 200; the order lines are whole
    const QString refused = leftOut.first().toString();
    QVERIFY2(refused.startsWith("Relate Customers to Orders (")
                 && refused.endsWith("): insert or update on table \"Orders\" violates foreign key constraint "
                                     "\"CustomersOrders\""),
             qPrintable(refused));
    // Everything else is committed: rows, the other relationship, the sequences.
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Customers\"").toInt(), 100);
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Orders\"").toInt(), 500);
    QCOMPARE(scalar(db, "SELECT string_agg(conrelid::regclass::text, ',') FROM pg_constraint WHERE contype = 'f'")
                 .toString(), QString("\"Order Lines\""));
    // All 500 orders were copied, so the sequence continues at 501, which also shows the sequences
    // were committed with the rows.
    QCOMPARE(scalar(db, "INSERT INTO \"Orders\" (\"CustomerID\") VALUES (1) RETURNING \"OrderID\"").toInt(), 501);
}

// Each row gives SQL to run first, a fault (a mode and a table split at the first blank, or the
// word lock) and the exact error expected. Every case must leave the database as it was.
void TestImportEndpoints::failureChangesNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    // A composite type named Orders takes that relation name, so creating the Orders table fails
    // partway through the import.
    QTest::newRow("a table cannot be created")
        << "CREATE TYPE \"Orders\" AS (x integer)" << ""
        << "Nothing was imported. PostgreSQL stopped at \u201cCreate the table Orders\u201d: relation \"Orders\" already exists";
    QTest::newRow("the rows of a later table cannot be read")
        << "" << "fail Orders" << "Nothing was imported. mdb-export could not read the file: cannot read Orders";
    // Whatever loses rows on the way, the count the file lists catches it.
    QTest::newRow("rows go missing in the export")
        << "" << "first100 Customers" << "Nothing was imported. Only 100 of the 200 rows of Customers could be read from the file.";
    // The event trigger writes to log after every DDL command. The first CREATE TABLE then waits
    // on the lock the test's second connection holds on log, and the server cancels it through its
    // lock timeout.
    QTest::newRow("a statement waits for a lock")
        << "CREATE TABLE log (n integer); "
           "CREATE FUNCTION count_rows() RETURNS event_trigger LANGUAGE plpgsql AS "
           "$$ BEGIN INSERT INTO log VALUES (1); END $$; "
           "CREATE EVENT TRIGGER tst_import_lock ON ddl_command_end EXECUTE FUNCTION count_rows()"
        << "lock" << "Nothing was imported. PostgreSQL stopped at \u201cCreate the table Customers\u201d: "
                     "canceling statement due to lock timeout";
}

// Snapshots the design, plans, injects the fault and applies. It then checks the 400 error, its
// record in the history, the unchanged design, that public has no sequences left, and that the
// upload is still there. Finally it removes the fault and imports with the same token and hash.
void TestImportEndpoints::failureChangesNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_failure", &db);
    if (!setup.isEmpty())
        QVERIFY(testdb::run(db, setup));
    // Design snapshot compared after the failed apply; compact makes the comparison independent of
    // member order.
    const QString before = compact(quarn::model::introspect(db));
    const QStringList folders = uploadFolders();
    const QJsonObject request = body(conn, upload("shop.mdb"), {"Customers", "Orders"});
    const QString hash = plan(request).json().value("hash").toString();
    QVERIFY(!hash.isEmpty());

    QSqlDatabase blocker;
    if (fault == "lock") {
        // A second connection cloned from db holds an exclusive lock on log inside an open
        // transaction until the apply has returned.
        blocker = QSqlDatabase::cloneDatabase(db, "blocker");
        QVERIFY(blocker.open() && blocker.transaction());
        QSqlQuery hold(blocker);
        QVERIFY(hold.exec("LOCK TABLE log IN ACCESS EXCLUSIVE MODE"));
    } else if (!fault.isEmpty()) {
        // For example, "first100 Customers" gives mode first100 and table Customers.
        setExportFault(fault.section(' ', 0, 0), fault.section(' ', 1));
    }
    const TestServer::Reply failed = apply(request, hash);
    // Cleared before the checks so a failing check cannot leave the fault for the next row.
    setExportFault({}, {});
    if (blocker.isOpen()) {
        blocker.rollback();
        blocker.close();
    }
    QCOMPARE(failed.status, 400);
    QCOMPARE(failed.json().value("error").toString(), error);
    const QJsonObject recorded =
        m_server.get(QString("/api/applies?connection=%1").arg(conn), m_ann).json()["applies"][0].toObject();
    QCOMPARE(recorded.value("result").toString(), QString("failed"));
    QCOMPARE(recorded.value("error").toString(), error);
    QCOMPARE(compact(quarn::model::introspect(db)), before);
    // relkind S counts sequences: AutoNumber sequences made during the failed run must be gone as
    // well.
    QCOMPARE(scalar(db, "SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace "
                        "AND relkind = 'S'").toInt(), 0);
    QCOMPARE(uploadFolders().size(), folders.size() + 1);

    // The upload stays: once the fault is gone, the same token imports.
    if (!setup.isEmpty())
        QVERIFY(testdb::run(db, setup.startsWith("CREATE TYPE") ? "DROP TYPE \"Orders\""
                                                                : "DROP EVENT TRIGGER tst_import_lock"));
    // The design is back as it was, so the old hash still applies: 200 customers + 500 orders =
    // 700 rows. This success consumes the upload, leaving the folder list as it was before.
    const TestServer::Reply done = apply(request, hash);
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(done.json().value("rows").toInt(), 700);
    QCOMPARE(uploadFolders(), folders);
}

// A quote or a comma in a field name once broke the reading of the export's header and the
// table arrived empty; a name cut to 63 bytes once ended in a blank and sank the import.
void TestImportEndpoints::oddFieldNamesArriveWhole()
{
    // The fixture has one field name with a double quote and one with a comma, and names long
    // enough to be cut; every row must land in the right column.
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_odd_names", &db);
    const QJsonObject request = body(conn, upload("odd_names.mdb"), {"Order Lines", "Umsätze 2024"});
    const TestServer::Reply preview = plan(request);
    QVERIFY2(preview.status == 200, preview.body.constData());
    const TestServer::Reply done = apply(request, preview.json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(done.json().value("rows").toInt(), 1234 + 4);
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Order Lines\"").toInt(), 1234);
    // "Q""y" is SQL for a column whose name holds a double quote. Reading both odd columns of one
    // known row shows that the header was split correctly.
    QCOMPARE(scalar(db, "SELECT concat_ws('|', \"Q\"\"y\", \"Product,ode\") FROM \"Order Lines\" "
                        "WHERE \"OrderID\" = 1 AND \"LineNo\" = 1").toString(),
             QString("4|P-0039"));
    // Columns are listed in field order. The Access name of the last one is forty ä (see
    // sqlFriendlyNames), two bytes each, and PostgreSQL's 63-byte limit holds at most 31 whole ä,
    // so the cut keeps whole characters.
    QCOMPARE(scalar(db, "SELECT string_agg(attname, '|' ORDER BY attnum) FROM pg_attribute "
                        "WHERE attrelid = '\"Umsätze 2024\"'::regclass AND attnum > 0").toString(),
             QString("Größe|ThisIsAVeryLongFieldNameThatGoesOnAndOnBeyondTheAccessLimitOf6|"
                     "äääääääääääääääääääääääääääääää"));
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Umsätze 2024\"").toInt(), 4);

    // Planning the live design again must find nothing to do, so the cut names are the ones the
    // plan expects.
    const QJsonObject live = quarn::model::introspect(db);
    QCOMPARE(m_server.post("/api/plan", {{"connection", conn}, {"model", live}}, m_ann)
                 .json().value("steps").toArray().size(), 0);
}

// The file says (OrderID, Qty) is the key of Order Lines, but its rows repeat such pairs:
// the key is left out with a note, and everything else arrives.
void TestImportEndpoints::keyTheRowsBreakIsLeftOut()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_broken_key", &db);
    // The apply must still succeed, with exactly one note in leftOut.
    const QJsonObject request = body(conn, upload("broken_key.mdb"), {"Orders", "Order Lines", "Products"});
    const TestServer::Reply preview = plan(request);
    QVERIFY2(preview.status == 200, preview.body.constData());
    const TestServer::Reply done = apply(request, preview.json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    const QJsonArray leftOut = done.json().value("leftOut").toArray();
    QCOMPARE(leftOut.size(), 1);
    const QString note = leftOut.first().toString();
    // The note quotes PostgreSQL's message about the unique index the primary key would have
    // built.
    QVERIFY2(note.startsWith("The primary key of Order Lines was left out: the file's rows break it (could not create "
                             "unique index \"Order Lines_pkey\")."),
             qPrintable(note));
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Order Lines\"").toInt(), 1234);
    // Constraint kinds per table, sorted: Order Lines keeps its two foreign keys but has no p,
    // while Orders and Products keep their keys.
    QCOMPARE(scalar(db, "SELECT string_agg(format('%s:%s', conrelid::regclass, contype), ',' ORDER BY conrelid::regclass::text, contype) "
                        "FROM pg_constraint WHERE connamespace = 'public'::regnamespace").toString(),
             QString("\"Order Lines\":f,\"Order Lines\":f,\"Orders\":p,\"Products\":p,\"Products\":u"));
    // Products keeps three unique indexes, so leaving out another table's key touched nothing
    // here.
    QCOMPARE(scalar(db, "SELECT count(*) FROM pg_indexes WHERE tablename = 'Products' AND indexdef LIKE '%UNIQUE%'").toInt(), 3);
}

// For some ACE files mdbtools lists an index without fields: the index is left out with a
// note and the rest of the table arrives.
void TestImportEndpoints::indexWithoutFieldsIsLeftOut()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_empty_index", &db);
    // The fault is on only during the upload. The note comes back in the upload's answer, and the
    // Lost index stays out of the apply even though the fault is cleared before plan and apply
    // run.
    setFault("schema-fault", "on");
    QJsonObject uploaded;
    const QString token = upload("shop.accdb", m_ann, &uploaded);
    setFault("schema-fault", {});
    QVERIFY(uploaded.value("notes").toArray().contains(
        QString("The index Lost of Products has no fields that can be read from the file; it was left out.")));
    const QJsonObject request = body(conn, token, {"Products"});
    const TestServer::Reply done = apply(request, plan(request).json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Products\"").toInt(), 50);
    // Four indexes remain on Products, none of them Lost.
    QCOMPARE(scalar(db, "SELECT count(*) FROM pg_indexes WHERE tablename = 'Products'").toInt(), 4);
}

// Names PostgreSQL takes without quotes: keys, indexes and relationships follow, the Access
// names stay as descriptions, and the rows arrive in the renamed fields.
void TestImportEndpoints::sqlFriendlyNames()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_sql_names", &db);
    // order_lines is the name Order Lines becomes, so this table makes the renamed plan clash even
    // though the Access names do not.
    QVERIFY(testdb::run(db, "CREATE TABLE order_lines (id integer)"));
    const QString token = upload("shop.mdb");
    QJsonObject request = body(conn, token, {"Customers", "Orders", "Order Lines", "Products", "Umsätze 2024"});
    // The chosen names are those the upload listed; the new names are checked for clashes.
    request.insert("sqlNames", true);
    // The clash message names the new lowercase name, not the Access one.
    const TestServer::Reply clash = plan(request);
    QCOMPARE(clash.status, 400);
    QCOMPARE(clash.json().value("error").toString(),
             QString("tst_import_sql_names already has a table called order_lines. Leave that one out, or rename "
                     "the existing table first."));
    QVERIFY(testdb::run(db, "DROP TABLE order_lines"));

    const TestServer::Reply preview = plan(request);
    QVERIFY2(preview.status == 200, preview.body.constData());
    // Without sqlNames the same token still plans quoted Access names, so the option applies to
    // one request only.
    QCOMPARE(plan(body(conn, token, {"Customers"})).json().value("sql").toString().contains("\"Customers\""), true);
    const TestServer::Reply done = apply(request, preview.json().value("hash").toString());
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(done.json().value("leftOut").toArray(), QJsonArray());

    // Names are lowercased with blanks turned into underscores, and non-ASCII letters are kept, as
    // umsätze_2024 shows.
    QCOMPARE(scalar(db, "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'public'")
                 .toString(), QString("customers,order_lines,orders,products,umsätze_2024"));
    QCOMPARE(scalar(db, "SELECT count(*) FROM order_lines").toInt(), 1234);
    QCOMPARE(scalar(db, "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'p' "
                        "AND conrelid = 'order_lines'::regclass").toString(),
             QString("PRIMARY KEY (orderid, lineno)"));
    // Relationship names are lowercased too: ordersorder_lines is the two new table names joined.
    QCOMPARE(scalar(db, "SELECT string_agg(format('%s %s', conname, pg_get_constraintdef(oid)), ' | ' ORDER BY conname) "
                        "FROM pg_constraint WHERE contype = 'f' AND conrelid = 'order_lines'::regclass").toString(),
             QString("ordersorder_lines FOREIGN KEY (orderid) REFERENCES orders(orderid) ON DELETE CASCADE | "
                     "productsorder_lines FOREIGN KEY (productid) REFERENCES products(id)"));
    // A table with no description of its own gets its Access name as one.
    QCOMPARE(scalar(db, "SELECT obj_description('order_lines'::regclass, 'pg_class')").toString(), QString("Order Lines"));
    QCOMPARE(scalar(db, "SELECT obj_description('customers'::regclass, 'pg_class')").toString(),
             QString("People who buy things."));  // a description of its own stays
    // Each column's description holds its Access name in full, while the column name is cut to 63
    // bytes. The long name keeps Of64C in its description, and QString(40, QChar(0xe4)) is the
    // forty ä that the column name cut to fit.
    QCOMPARE(scalar(db, "SELECT string_agg(attname || '=' || coalesce(col_description(attrelid, attnum), ''), '|' "
                        "ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'umsätze_2024'::regclass AND attnum > 0")
                 .toString(),
             QString("größe=Größe|thisisaverylongfieldnamethatgoesonandonbeyondtheaccesslimitof64=ThisIsAVeryLong"
                     "FieldNameThatGoesOnAndOnBeyondTheAccessLimitOf64C|äääääääääääääääääääääääääääääää="
                     + QString(40, QChar(0xe4))));
    // All 200 customers have their name in the renamed column, so the copy followed the new names.
    QCOMPARE(scalar(db, "SELECT count(*) FROM customers WHERE name IS NOT NULL").toInt(), 200);

    const QJsonObject live = quarn::model::introspect(db);
    QCOMPARE(m_server.post("/api/plan", {{"connection", conn}, {"model", live}}, m_ann)
                 .json().value("steps").toArray().size(), 0);
}

// 300,000 rows take seconds to copy: meanwhile the import tells how far it is, every other
// request is answered at once, and only its own database is closed to other work.
void TestImportEndpoints::serverAnswersWhileRowsAreCopied()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_job", &db);
    // The big fixture is large enough that copying takes long enough for requests to be made
    // during it.
    const QJsonObject request = body(conn, upload("big.mdb"), {"Measurements", "Stations"});
    QJsonObject started = request;
    started.insert("hash", plan(request).json().value("hash").toString());
    // The same request with no import running, so that a machine busy with other work counts
    // against both.
    QList<qint64> idle;
    // Nine timings with no import running give a median to print beside the timings taken during
    // the copy.
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(m_server.get("/api/connections", m_bob).status, 200);
        idle << timer.elapsed();
        QThread::msleep(20);
    }
    // Sorted so that idle.at(4), the middle of nine, is the median.
    std::sort(idle.begin(), idle.end());
    const TestServer::Reply reply = m_server.post("/api/import/apply", started, m_ann);
    QCOMPARE(reply.status, 200);
    const QString job = reply.json().value("job").toString();
    QVERIFY(!job.isEmpty());
    // 300,100 rows in all: 300,000 in Measurements, which is checked below, leaving 100 for
    // Stations.
    QCOMPARE(reply.json().value("total").toInteger(), 300100);

    // Bob cannot follow Ann's import.
    QCOMPARE(m_server.get("/api/import/progress?job=" + job, m_bob).status, 404);

    qint64 seen = 0;
    QList<qint64> times;
    bool busyTold = false;
    QStringList tables;
    // Up to 3000 polls 50 ms apart, about 150 s, ending when the job says done.
    for (int i = 0; i < 3000; ++i) {
        const TestServer::Reply progress = m_server.get("/api/import/progress?job=" + job, m_ann);
        QCOMPARE(progress.status, 200);
        const QJsonObject state = progress.json();
        if (state.value("done").toBool()) {
            QVERIFY2(state.value("ok").toBool(), progress.body.constData());
            QCOMPARE(state.value("rows").toInteger(), 300100);
            break;
        }
        // copied must never go down between two polls.
        QVERIFY(state.value("copied").toInteger() >= seen);
        seen = state.value("copied").toInteger();
        QCOMPARE(state.value("total").toInteger(), 300100);
        if (!state.value("table").toString().isEmpty() && !tables.contains(state.value("table").toString()))
            tables << state.value("table").toString();
        // Extra requests are made only after copying has started and well before its 300,100 rows
        // are all done, so they land during the copy.
        if (seen > 0 && seen < 250000) {
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(m_server.get("/api/connections", m_bob).status, 200);
            times << timer.elapsed();
            // Her own list names the database being imported into, which must leave it alone.
            const TestServer::Reply listed = m_server.get("/api/connections", m_ann);
            QCOMPARE(listed.status, 200);
            // The connection list still shows the database open while its import runs.
            QVERIFY(listed.body.contains("\"open\":true"));
            if (!busyTold) {
                // Only the first pass asks for the model, which must be refused with 409 while the
                // import holds the database.
                const TestServer::Reply busy = m_server.get(QString("/api/model?connection=%1").arg(conn), m_ann);
                QCOMPARE(busy.status, 409);
                QCOMPARE(busy.json().value("error").toString(),
                         QString("An import is running on this database. Wait for it to finish."));
                busyTold = true;
            }
        }
        QThread::msleep(50);
    }
    QVERIFY2(busyTold, "no request was made while the rows were copied");
    // Answered between two steps of the copy, not after it; how fast is for the benchmark to
    // say, as a machine busy with other work makes any time limit here a coin toss.
    QVERIFY2(times.size() >= 2, "fewer than two requests were answered while the rows were copied");
    std::sort(times.begin(), times.end());
    qInfo("other requests: median %lld ms idle; during the copy %lld answers, median %lld ms, slowest %lld ms",
          idle.at(idle.size() / 2), qlonglong(times.size()), times.at(times.size() / 2), times.last());
    QVERIFY(tables.contains("Measurements"));
    QCOMPARE(scalar(db, "SELECT count(*) FROM \"Measurements\"").toInt(), 300000);
    // Once done, the result is told once and the database is free again.
    QCOMPARE(m_server.get("/api/import/progress?job=" + job, m_ann).status, 404);
    QCOMPARE(m_server.get(QString("/api/model?connection=%1").arg(conn), m_ann).status, 200);
}

void TestImportEndpoints::stopRollsBack()
{
    QSqlDatabase db;
    const int conn = freshTarget("tst_import_stop", &db);
    // Taken before the upload so the check after stopping compares against a design without any
    // imported table.
    const QString before = compact(quarn::model::introspect(db));
    const QStringList folders = uploadFolders();
    const QJsonObject request = body(conn, upload("big.mdb"), {"Measurements", "Stations"});
    QJsonObject started = request;
    started.insert("hash", plan(request).json().value("hash").toString());
    const QString job = m_server.post("/api/import/apply", started, m_ann).json().value("job").toString();
    QVERIFY(!job.isEmpty());
    // Waits up to 1000 rounds of 10 ms, about 10 s, for the first rows to be copied, so the stop
    // lands during the copy.
    for (int i = 0; i < 1000; ++i) {
        if (m_server.get("/api/import/progress?job=" + job, m_ann).json().value("copied").toInteger() > 0)
            break;
        QThread::msleep(10);
    }
    // m_bob cannot stop m_ann's job and gets the same 404 as for an unknown job.
    QCOMPARE(m_server.post("/api/import/stop", {{"job", job}}, m_bob).status, 404);
    QCOMPARE(m_server.post("/api/import/stop", {{"job", job}}, m_ann).status, 200);
    // follow returns the job's final answer, which for a stopped import is 409.
    const TestServer::Reply stopped = follow(job);
    QCOMPARE(stopped.status, 409);
    QCOMPARE(stopped.json().value("error").toString(), QString("The import was stopped. Nothing was imported."));
    QCOMPARE(compact(quarn::model::introspect(db)), before);
    QCOMPARE(uploadFolders().size(), folders.size() + 1);  // the file stays for another try
}

// The import's requests are taken as large as a design's, plain or gzip-compressed, past the
// ordinary 4 MiB; a compressed one that expands past the limit is refused while it is
// expanded, and nothing is imported.
void TestImportEndpoints::largeAndCompressedRequests_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<int>("blanksMb");  // blanks after the request's JSON, which leave it valid
    QTest::addColumn<int>("status");
    // 5 MiB is past the ordinary 4 MiB but under kDesignMb, both plain and compressed.
    QTest::newRow("plain, over 4 MiB") << false << 5 << 200;
    QTest::newRow("compressed, over 4 MiB expanded") << true << 5 << 200;
    // kDesignMb + 1 = 9 MiB of blanks. Compressed, the request is small, so only expanding it goes
    // past the 8 MB limit.
    QTest::newRow("compressed, expanding past the limit") << true << kDesignMb + 1 << 413;
}

void TestImportEndpoints::largeAndCompressedRequests()
{
    QFETCH(bool, compressed);
    QFETCH(int, blanksMb);
    QFETCH(int, status);
    QSqlDatabase db;
    const int conn = freshTarget(QString("tst_import_large_%1_%2").arg(compressed).arg(blanksMb), &db);
    const QString token = upload("shop.mdb");
    const auto send = [&](const QString& path, const QJsonObject& request) {
        // blanksMb << 20 turns MiB into bytes: 5 << 20 = 5,242,880 blanks. Whitespace after a JSON
        // value is allowed, so the request stays valid.
        QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact) + QByteArray(blanksMb << 20, ' ');
        QMap<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
        if (compressed) {
            bytes = testweb::gzip(bytes);
            headers.insert("Content-Encoding", "gzip");
        }
        return m_server.postRaw(path, bytes, m_ann, headers);
    };
    QJsonObject request = body(conn, token, {"Customers", "Orders"}, false);
    const TestServer::Reply preview = send("/api/import/plan", request);
    QVERIFY2(preview.status == status, preview.body.constData());
    // A refused plan leaves the database without tables and the upload untouched; the same request
    // without padding still plans.
    if (status == 413) {
        QCOMPARE(preview.json().value("error").toString(),
                 QString("The design is larger than the %1 MB this server takes.").arg(kDesignMb));
        QCOMPARE(scalar(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").toInt(), 0);
        QCOMPARE(plan(request).status, 200);  // the upload is still there
        return;
    }
    // The hash from the padded preview is used, so the apply is checked against exactly that
    // preview.
    request.insert("hash", preview.json().value("hash"));
    const TestServer::Reply done = m_server.importResult(send("/api/import/apply", request), m_ann);
    QVERIFY2(done.status == 200, done.body.constData());
    QCOMPARE(scalar(db, "SELECT string_agg(tablename, ', ' ORDER BY tablename) FROM pg_tables "
                        "WHERE schemaname = 'public'").toString(),
             QString("Customers, Orders"));
}

// Runs the test object under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestImportEndpoints)
#include "tst_endpoints.moc"
