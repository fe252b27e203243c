/*
 * Drives the server's design endpoints against a real PostgreSQL database: reading a database's
 * model, planning a draft into steps with a hash, applying those steps, storing diagram positions,
 * downloading a script and comparing two databases. One server, one seeded database with tables a
 * to e, two signed-in users and Ann's open connection are shared by every test. QTest runs the
 * slots in declaration order, and later tests read the database as earlier ones left it: the note
 * column and the wider name column on a come from previewApplyAndStaleHash. The model, plan and
 * apply helpers post as Ann on that connection, while designOf reads the database directly to tell
 * whether anything changed.
 */
#include "TestDb.h"
#include "TestServer.h"
#include "model/Introspect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

namespace {

const QString kDesignDb = QStringLiteral("tst web design");  // a blank in the name, for the script's file name

// Returns a copy of the design in which every table with the given name gets a nullable text
// column appended; n keeps the column ids apart, so n = 1 gives the id "new-c1". If no table has
// that name, the tables come back unchanged.
QJsonObject withNewColumn(QJsonObject design, const QString& table, const QString& column, int n)
{
    QJsonArray tables = design.value("tables").toArray();
    for (int i = 0; i < tables.size(); ++i) {
        QJsonObject t = tables[i].toObject();
        if (t.value("name").toString() != table)
            continue;
        QJsonArray columns = t.value("columns").toArray();
        columns.append(QJsonObject{{"id", QString("new-c%1").arg(n)}, {"name", column}, {"type", "text"},
                                   {"nullable", true}, {"comment", ""}, {"default", ""}});
        t.insert("columns", columns);
        // toObject hands back a copy, so the changed table has to be written back into the array,
        // and the array back into the design below.
        tables[i] = t;
    }
    design.insert("tables", tables);
    return design;
}

} // namespace

class TestDesign : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void notOpenAndOthersConnections();
    void previewApplyAndStaleHash();
    void failingThirdStepRollsBackEverything();
    void emptyPlanAppliesNothing();
    void layoutPositions();
    void scriptFileName();
    void compareTwoDatabases();

private:
    // Gives an empty object when the read fails, so a later lookup finds nothing instead of the
    // test stopping here.
    QJsonObject model() const;
    TestServer::Reply plan(const QJsonObject& draft) const;
    TestServer::Reply apply(const QJsonObject& draft, const QString& hash) const;
    // The database's model as compact JSON, so two calls compare as plain strings and any schema
    // change shows up as a difference.
    QString designOf(QSqlDatabase db) const;

    TestServer m_server;
    QSqlDatabase m_db;
    QByteArray m_ann;
    QByteArray m_bob;
    // Ann's connection id, still 0 until initTestCase has connected.
    int m_conn = 0;
};

void TestDesign::initTestCase()
{
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh(kDesignDb, "design");
    // Five tables give failingThirdStepRollsBackEverything five steps; a alone has a second column
    // and two rows.
    QVERIFY(testdb::run(m_db, "CREATE TABLE a (id serial PRIMARY KEY, name varchar(20));"
                              "CREATE TABLE b (id serial PRIMARY KEY);"
                              "CREATE TABLE c (id serial PRIMARY KEY);"
                              "CREATE TABLE d (id serial PRIMARY KEY);"
                              "CREATE TABLE e (id serial PRIMARY KEY);"
                              "INSERT INTO a (name) VALUES ('one'), ('two')"));
    QVERIFY(m_server.start("tst_web_design_app"));
    m_ann = m_server.addAndSignIn("ann");
    m_bob = m_server.addAndSignIn("bob");
    QVERIFY(!m_ann.isEmpty() && !m_bob.isEmpty());
    // Only Ann opens the database, so Bob's requests below reach a connection that is not open for
    // him.
    m_conn = m_server.connect(m_ann, kDesignDb, kDesignDb);
    QVERIFY(m_conn > 0);
}

QJsonObject TestDesign::model() const
{
    const TestServer::Reply reply = m_server.get(QString("/api/model?connection=%1").arg(m_conn), m_ann);
    return reply.status == 200 ? reply.json() : QJsonObject();
}

TestServer::Reply TestDesign::plan(const QJsonObject& draft) const
{
    return m_server.post("/api/plan", {{"connection", m_conn}, {"model", draft}}, m_ann);
}

TestServer::Reply TestDesign::apply(const QJsonObject& draft, const QString& hash) const
{
    return m_server.post("/api/apply", {{"connection", m_conn}, {"model", draft}, {"hash", hash}}, m_ann);
}

QString TestDesign::designOf(QSqlDatabase db) const
{
    return QString::fromUtf8(QJsonDocument(quarn::model::introspect(db)).toJson(QJsonDocument::Compact));
}

// For Bob, reading, planning and scripting on Ann's connection answer 409 "not open", while
// layoutPositions expects 404 for the same connection.
void TestDesign::notOpenAndOthersConnections()
{
    // Bob cannot read, plan or apply on Ann's open connection.
    const TestServer::Reply read = m_server.get(QString("/api/model?connection=%1").arg(m_conn), m_bob);
    QCOMPARE(read.status, 409);
    QCOMPARE(read.json().value("error").toString(), QString("not open"));
    QCOMPARE(m_server.post("/api/plan", {{"connection", m_conn}, {"model", QJsonObject()}}, m_bob).status, 409);
    QCOMPARE(m_server.post("/api/script", {{"connection", m_conn}, {"model", QJsonObject()}}, m_bob).status, 409);
    // The same id is given as target and source, and the refusal speaks of the database to compare
    // with.
    const TestServer::Reply compare = m_server.post("/api/compare", {{"target", m_conn}, {"source", m_conn}}, m_bob);
    QCOMPARE(compare.status, 409);
    QCOMPARE(compare.json().value("error").toString(), QString("Open the database to compare with first."));
}

void TestDesign::previewApplyAndStaleHash()
{
    const QJsonObject current = model();
    QCOMPARE(current.value("database").toString(), kDesignDb);
    const QJsonObject draft = withNewColumn(current, "a", "note", 1);
    const TestServer::Reply preview = plan(draft);
    QCOMPARE(preview.status, 200);
    const QString hash = preview.json().value("hash").toString();
    QVERIFY(!hash.isEmpty());

    const TestServer::Reply applied = apply(draft, hash);
    QCOMPARE(applied.status, 200);
    QVERIFY(applied.json().value("ok").toBool());
    // The count of steps that ran, at least one for the new column.
    QVERIFY(applied.json().value("applied").toInt() >= 1);
    QSqlQuery q(m_db);
    // Succeeds only if the new column really exists.
    QVERIFY(q.exec("SELECT note FROM a"));
    // Planned again against the changed database, the same draft leaves nothing to do.
    const QJsonObject again = model();
    QCOMPARE(plan(again).json().value("steps").toArray().size(), 0);

    // Previewed, then someone else changes a column: the apply is refused and nothing changes.
    const QJsonObject second = withNewColumn(again, "a", "extra", 2);
    const QString secondHash = plan(second).json().value("hash").toString();
    // Changed behind the server's back after the preview. The snapshot is taken after this change,
    // so it stays equal below only if the refused apply ran none of its steps.
    QVERIFY(testdb::run(m_db, "ALTER TABLE a ALTER COLUMN name TYPE varchar(30)"));
    const QString before = designOf(m_db);
    const TestServer::Reply refused = apply(second, secondHash);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json().value("error").toString(),
             QString("The database changed since the preview. Look at the changes again before applying."));
    QCOMPARE(designOf(m_db), before);
}

void TestDesign::failingThirdStepRollsBackEverything()
{
    QJsonObject draft = model();
    // ++n gives the new columns the ids new-c11 to new-c15, one per table from a to e.
    int n = 10;
    for (const char* table : {"a", "b", "c", "d", "e"})
        draft = withNewColumn(draft, table, "added", ++n);
    const TestServer::Reply preview = plan(draft);
    const QJsonArray steps = preview.json().value("steps").toArray();
    QCOMPARE(steps.size(), 5);
    QVERIFY2(steps[2].toObject().value("sql").toString().contains("\"c\""), preview.body.constData());

    // Another session reads c and keeps its transaction open: altering c waits for its lock.
    QSqlDatabase blocker = QSqlDatabase::cloneDatabase(m_db, "blocker");
    QVERIFY(blocker.open());
    QVERIFY(blocker.transaction());
    QSqlQuery hold(blocker);
    QVERIFY(hold.exec("SELECT count(*) FROM c"));
    const QString before = designOf(m_db);

    // post returns only after the reply, so the lock is held for the whole apply and released only
    // after it.
    const TestServer::Reply failed = apply(draft, preview.json().value("hash").toString());
    blocker.rollback();
    QCOMPARE(failed.status, 400);
    const QJsonObject answer = failed.json();
    // The default of true makes a reply without "ok" fail here.
    QCOMPARE(answer.value("ok").toBool(true), false);
    QCOMPARE(answer.value("step").toString(), steps[2].toObject().value("say").toString());
    QCOMPARE(answer.value("sql").toString(), steps[2].toObject().value("sql").toString());
    const QString message = answer.value("error").toString();
    QVERIFY2(message.startsWith(QString("Nothing was changed. PostgreSQL stopped at \u201c%1\u201d: ")
                                    .arg(answer.value("step").toString())),
             qPrintable(message));
    // The PostgreSQL message is passed on as one line without its "ERROR:" prefix.
    QVERIFY2(message.contains("lock timeout") && !message.contains("ERROR:") && !message.contains('\n'),
             qPrintable(message));
    // Unchanged even for a and b, whose steps ran before c's failed: all five steps share one
    // transaction.
    QCOMPARE(designOf(m_db), before);
}

void TestDesign::emptyPlanAppliesNothing()
{
    const QJsonObject current = model();
    const TestServer::Reply preview = plan(current);
    QCOMPARE(preview.json().value("steps").toArray().size(), 0);
    const TestServer::Reply applied = apply(current, preview.json().value("hash").toString());
    QCOMPARE(applied.status, 200);
    // The whole reply is compared, so it carries nothing beyond these two keys.
    QCOMPARE(applied.json(), QJsonObject({{"ok", true}, {"applied", 0}}));
}

void TestDesign::layoutPositions()
{
    // Without the database open there is no telling which tables it has: nothing is kept.
    const int closed = m_server.post("/api/connections/save",
                                     {{"name", "closed"}, {"dbname", "nowhere"}}, m_ann).json().value("id").toInt();
    const QJsonArray positions{QJsonObject{{"schema", "public"}, {"table", "a"}, {"x", 10.5}, {"y", 20}}};
    const TestServer::Reply notOpen = m_server.post("/api/layout", {{"connection", closed}, {"positions", positions}}, m_ann);
    QCOMPARE(notOpen.status, 409);
    QCOMPARE(notOpen.json().value("error").toString(), QString("not open"));
    const TestServer::Reply foreign = m_server.post("/api/layout", {{"connection", m_conn}, {"positions", positions}}, m_bob);
    QCOMPARE(foreign.status, 404);
    QCOMPARE(foreign.json().value("error").toString(), QString("no such connection"));

    const TestServer::Reply first = m_server.post("/api/layout", {{"connection", m_conn}, {"positions", positions}}, m_ann);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value("stored").toInt(), 1);
    // Tables the database does not have are left out, and a table named twice is kept once.
    QJsonArray moved{QJsonObject{{"schema", "public"}, {"table", "b"}, {"x", 1}, {"y", 1}},
                     QJsonObject{{"schema", "public"}, {"table", "nosuch"}, {"x", 5}, {"y", 5}},
                     QJsonObject{{"schema", "other"}, {"table", "a"}, {"x", 6}, {"y", 6}},
                     QJsonObject{{"schema", "public"}, {"table", "b"}, {"x", 300}, {"y", 40}}};
    // A thousand more names of tables the database lacks, all of them dropped.
    for (int i = 0; i < 1000; ++i)
        moved.append(QJsonObject{{"schema", "public"}, {"table", QString("filler%1").arg(i)}, {"x", i}, {"y", i}});
    const TestServer::Reply second = m_server.post("/api/layout", {{"connection", m_conn}, {"positions", moved}}, m_ann);
    QCOMPARE(second.status, 200);
    // Only public.b counts; nosuch, the filler tables and other.a are left out, and the later of
    // the two b entries wins.
    QCOMPARE(second.json().value("stored").toInt(), 1);
    const QJsonObject layout = model().value("layout").toObject();
    // public.a from the first call stays, because a later call does not remove earlier positions;
    // QJsonObject gives its keys sorted.
    QCOMPARE(layout.keys(), QStringList({"public.a", "public.b"}));
    // The fractional x comes back as it was sent.
    QCOMPARE(layout.value("public.a").toArray(), QJsonArray({10.5, 20}));
    QCOMPARE(layout.value("public.b").toArray(), QJsonArray({300, 40}));
}

void TestDesign::scriptFileName()
{
    const TestServer::Reply reply = m_server.post("/api/script", {{"connection", m_conn}, {"model", model()}}, m_ann);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headers.value("content-type"), QByteArray("application/sql; charset=utf-8"));
    // The blanks in the database name "tst web design" appear as underscores in the file name.
    QCOMPARE(reply.headers.value("content-disposition"),
             QByteArray("attachment; filename=\"tst_web_design-design.sql\""));
    // The script ends by committing.
    QVERIFY(reply.body.endsWith("COMMIT;\n"));
}

void TestDesign::compareTwoDatabases()
{
    QSqlDatabase source = testdb::fresh("tst_web_design_source", "source");
    // The source's a has a wider, non-null name column and a born column, and f adds a foreign key
    // to a.
    QVERIFY(testdb::run(source, "CREATE TABLE a (id serial PRIMARY KEY, name varchar(40) NOT NULL, born date);"
                                "CREATE TABLE f (id integer PRIMARY KEY, a_id integer REFERENCES a ON DELETE CASCADE)"));
    const int sourceConn = m_server.connect(m_ann, "tst_web_design_source", "tst_web_design_source");

    // A model in the body wins over the source connection.
    const QJsonObject given{{"tables", QJsonArray()}, {"relationships", QJsonArray()}};
    const TestServer::Reply withModel = m_server.post(
        "/api/compare", {{"target", m_conn}, {"source", sourceConn}, {"model", given}}, m_ann);
    // The empty model given in the body comes back, not the source's two tables.
    QCOMPARE(withModel.json().value("model").toObject().value("tables").toArray().size(), 0);

    // Asks again on every call; the source does not change, so the previewed model and the applied
    // model match and the hash fits.
    auto compared = [&] {
        return m_server.post("/api/compare", {{"target", m_conn}, {"source", sourceConn}}, m_ann)
            .json().value("model").toObject();
    };
    const TestServer::Reply preview = plan(compared());
    QCOMPARE(preview.status, 200);
    const TestServer::Reply applied = apply(compared(), preview.json().value("hash").toString());
    QVERIFY2(applied.status == 200, applied.body.constData());
    // After the apply the target matches the source, so a fresh comparison plans nothing.
    QCOMPARE(plan(compared()).json().value("steps").toArray().size(), 0);
}

QTEST_GUILESS_MAIN(TestDesign)
#include "tst_design.moc"
