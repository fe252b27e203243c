#include "TestDb.h"
#include "TestServer.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTest>

namespace {

const QString kDb = QStringLiteral("tst_web_history");

QJsonObject withColumn(QJsonObject design, const QString& table, const QString& column, int n)
{
    QJsonArray tables = design.value("tables").toArray();
    for (int i = 0; i < tables.size(); ++i) {
        QJsonObject t = tables[i].toObject();
        if (t.value("name").toString() != table)
            continue;
        QJsonArray columns = t.value("columns").toArray();
        columns.append(QJsonObject{{"id", QString("new-c%1").arg(n)}, {"name", column}, {"type", "text"}, {"nullable", true}});
        t.insert("columns", columns);
        tables[i] = t;
    }
    design.insert("tables", tables);
    return design;
}

int count(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database("history_app"));
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reviewSaysWhatEachStepLocks();
    void appliedAndFailedAreRecorded();
    void refusalsAreNotApplies();
    void othersAndOddIdsSeeNothing();
    void sqlFileRunsAsOneTransaction();
    void forgettingAConnectionKeepsOrDropsItsHistory();

private:
    QJsonObject model(int connection) const;
    TestServer::Reply plan(int connection, const QJsonObject& draft, const QJsonValue& limit = {}) const;
    TestServer::Reply apply(int connection, const QJsonObject& draft) const;
    QJsonArray applies(int connection, const QByteArray& cookie) const;

    TestServer m_server;
    QSqlDatabase m_db;
    QByteArray m_ann;
    QByteArray m_bob;
    int m_conn = 0;
};

void TestHistory::initTestCase()
{
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh(kDb, "history");
    QVERIFY(testdb::run(m_db, "CREATE TABLE a (id serial PRIMARY KEY, name varchar(20));"
                              "CREATE TABLE b (id serial PRIMARY KEY, a integer REFERENCES a);"
                              "INSERT INTO a (name) SELECT 'n' || g FROM generate_series(1, 100) g"));
    QVERIFY(m_server.start("tst_web_history_app"));
    m_ann = m_server.addAndSignIn("ann");
    m_bob = m_server.addAndSignIn("bob");
    m_conn = m_server.connect(m_ann, "Shop", kDb);
    QVERIFY(m_conn > 0);
    // The server's own database, to look at the stored rows.
    QSqlDatabase app = QSqlDatabase::addDatabase("QPSQL", "history_app");
    app.setHostName(testdb::host());
    app.setPort(testdb::port());
    app.setUserName(testdb::superuser());
    app.setDatabaseName("tst_web_history_app");
    QVERIFY(app.open());
}

QJsonObject TestHistory::model(int connection) const
{
    return m_server.get(QString("/api/model?connection=%1").arg(connection), m_ann).json();
}

TestServer::Reply TestHistory::plan(int connection, const QJsonObject& draft, const QJsonValue& limit) const
{
    QJsonObject body{{"connection", connection}, {"model", draft}};
    if (!limit.isUndefined() && !limit.isNull())
        body.insert("lockLimit", limit);
    return m_server.post("/api/plan", body, m_ann);
}

TestServer::Reply TestHistory::apply(int connection, const QJsonObject& draft) const
{
    const QString hash = plan(connection, draft).json().value("hash").toString();
    return m_server.post("/api/apply", {{"connection", connection}, {"model", draft}, {"hash", hash}}, m_ann);
}

QJsonArray TestHistory::applies(int connection, const QByteArray& cookie) const
{
    return m_server.get(QString("/api/applies?connection=%1").arg(connection), cookie).json().value("applies").toArray();
}

void TestHistory::reviewSaysWhatEachStepLocks()
{
    QJsonObject draft = model(m_conn);
    QJsonArray tables = draft.value("tables").toArray();
    QJsonObject a = tables[0].toObject();
    QCOMPARE(a.value("name").toString(), QString("a"));
    a.insert("comment", "Names.");
    tables[0] = a;
    draft.insert("tables", tables);
    draft = withColumn(draft, "a", "note", 1);

    const QJsonObject preview = plan(m_conn, draft).json();
    const QJsonArray steps = preview.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps[0]["locks"].toString(), QString("blocks reading and writing a"));
    QCOMPARE(steps[0]["work"].toString(), QString("changes only the catalog"));
    QCOMPARE(steps[1]["locks"].toString(), QString("blocks nothing else"));
    QCOMPARE(preview.value("summary").toString(),
             QString("No step reads or rewrites a whole table, so tables are blocked only for a moment."));

    // A limit of zero points out every step that reads a table; odd limits keep the default.
    const QJsonObject required = [&] {
        QJsonObject d = model(m_conn);
        QJsonArray ts = d.value("tables").toArray();
        QJsonObject t = ts[0].toObject();
        QJsonArray cols = t.value("columns").toArray();
        QJsonObject name = cols[1].toObject();
        name.insert("nullable", false);
        cols[1] = name;
        t.insert("columns", cols);
        ts[0] = t;
        d.insert("tables", ts);
        return d;
    }();
    const QJsonArray zero = plan(m_conn, required, 0).json().value("warnings").toArray();
    QCOMPARE(zero.size(), 1);
    QCOMPARE(zero[0]["level"].toString(), QString("lock"));
    QVERIFY2(zero[0]["text"].toString().startsWith("\u201cname in a becomes required\u201d blocks reading and writing a while it "
                                                   "reads every row to check it: "),
             qPrintable(zero[0]["text"].toString()));
    for (const QJsonValue& odd : {QJsonValue("0"), QJsonValue(-5), QJsonValue(1e308), QJsonValue(QJsonObject{})}) {
        const TestServer::Reply r = plan(m_conn, required, odd);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("warnings").toArray().size(), 0);
    }
}

void TestHistory::appliedAndFailedAreRecorded()
{
    const QJsonObject draft = withColumn(model(m_conn), "a", "extra", 2);
    const QJsonObject preview = plan(m_conn, draft).json();
    const TestServer::Reply applied = apply(m_conn, draft);
    QCOMPARE(applied.status, 200);

    QJsonArray list = applies(m_conn, m_ann);
    QCOMPARE(list.size(), 1);
    QJsonObject one = list[0].toObject();
    QCOMPARE(one.value("result").toString(), QString("applied"));
    QCOMPARE(one.value("user").toString(), QString("ann"));
    QCOMPARE(one.value("database").toString(), kDb);
    QCOMPARE(one.value("connection").toString(), QString("Shop"));
    QCOMPARE(one.value("kind").toString(), QString("design"));
    QCOMPARE(one.value("hash").toString(), preview.value("hash").toString());
    QCOMPARE(one.value("steps").toInt(), 1);
    QVERIFY(one.value("ms").toInt() >= 0);
    QVERIFY(QDateTime::fromString(one.value("at").toString(), Qt::ISODateWithMs).isValid());
    const QJsonObject stored = m_server.get(QString("/api/applies/steps?id=%1").arg(one.value("id").toInteger()), m_ann)
                                   .json().value("apply").toObject();
    QCOMPARE(stored.value("steps").toArray(),
             QJsonArray({QJsonObject{{"say", preview["steps"][0]["say"]}, {"sql", preview["steps"][0]["sql"]}}}));

    // Another session holds b: the apply waits for its lock, gives up and is recorded as failed.
    const QJsonObject second = withColumn(withColumn(model(m_conn), "a", "more", 3), "b", "more", 4);
    const QJsonObject secondPreview = plan(m_conn, second).json();
    QSqlDatabase blocker = QSqlDatabase::cloneDatabase(m_db, "blocker");
    QVERIFY(blocker.open());
    QVERIFY(blocker.transaction());
    QSqlQuery hold(blocker);
    QVERIFY(hold.exec("SELECT count(*) FROM b"));
    const TestServer::Reply failed = apply(m_conn, second);
    blocker.rollback();
    QCOMPARE(failed.status, 400);

    list = applies(m_conn, m_ann);
    QCOMPARE(list.size(), 2);
    one = list[0].toObject();  // newest first
    QCOMPARE(one.value("result").toString(), QString("failed"));
    QCOMPARE(one.value("failedStep").toString(), secondPreview["steps"][1]["say"].toString());
    QCOMPARE(one.value("error").toString(), failed.json().value("error").toString());
    QCOMPARE(one.value("steps").toInt(), 2);
}

void TestHistory::refusalsAreNotApplies()
{
    const int before = count("SELECT count(*) FROM quarn.applies");
    const QJsonObject draft = withColumn(model(m_conn), "a", "late", 5);
    const TestServer::Reply stale =
        m_server.post("/api/apply", {{"connection", m_conn}, {"model", draft}, {"hash", "0123"}}, m_ann);
    QCOMPARE(stale.status, 409);
    const TestServer::Reply nothing = apply(m_conn, model(m_conn));
    QCOMPARE(nothing.json(), QJsonObject({{"ok", true}, {"applied", 0}}));
    QCOMPARE(count("SELECT count(*) FROM quarn.applies"), before);
}

void TestHistory::othersAndOddIdsSeeNothing()
{
    const QJsonArray mine = applies(m_conn, m_ann);
    QVERIFY(!mine.isEmpty());
    const qint64 id = mine[0]["id"].toInteger();
    QCOMPARE(m_server.get(QString("/api/applies?connection=%1").arg(m_conn), m_bob).status, 404);
    QCOMPARE(m_server.get(QString("/api/applies/steps?id=%1").arg(id), m_bob).status, 404);
    QCOMPARE(m_server.get(QString("/api/applies/sql?id=%1").arg(id), m_bob).status, 404);
    QCOMPARE(m_server.get(QString("/api/applies?connection=%1").arg(m_conn)).status, 401);
    for (const QString& odd : {QString("abc"), QString("-1"), QString("99999999999999999999999"), QString("1%27%20OR%201=1"),
                               QString("%00"), QString()}) {
        QCOMPARE(m_server.get("/api/applies/steps?id=" + odd, m_ann).status, 404);
        QCOMPARE(m_server.get("/api/applies/sql?id=" + odd, m_ann).status, 404);
        QCOMPARE(m_server.get("/api/applies?connection=" + odd, m_ann).status, 404);
    }
}

void TestHistory::sqlFileRunsAsOneTransaction()
{
    const QJsonArray list = applies(m_conn, m_ann);
    const QJsonObject failed = list[0].toObject();
    QCOMPARE(failed.value("result").toString(), QString("failed"));
    const TestServer::Reply file = m_server.get(QString("/api/applies/sql?id=%1").arg(failed["id"].toInteger()), m_ann);
    QCOMPARE(file.status, 200);
    QCOMPARE(file.headers.value("content-type"), QByteArray("application/sql; charset=utf-8"));
    QCOMPARE(file.headers.value("content-disposition"),
             "attachment; filename=\"tst_web_history-apply-" + QByteArray::number(failed["id"].toInteger()) + ".sql\"");
    const QString text = QString::fromUtf8(file.body);
    QVERIFY2(text.startsWith("-- Changes to the database tst_web_history through the connection Shop\n-- Applied by ann at "),
             qPrintable(text));
    QVERIFY2(text.contains(": failed at \u201c" + failed["failedStep"].toString() + "\u201d, nothing was changed: "), qPrintable(text));
    QVERIFY2(text.contains("\n\\set ON_ERROR_STOP on\nBEGIN;\n\n-- "), qPrintable(text));
    QVERIFY2(text.endsWith(";\n\nCOMMIT;\n"), qPrintable(text));
    const QJsonArray steps = m_server.get(QString("/api/applies/steps?id=%1").arg(failed["id"].toInteger()), m_ann)
                                 .json().value("apply")["steps"].toArray();
    for (const QJsonValue& s : steps)
        QVERIFY2(text.contains("\n" + s["sql"].toString() + ";\n"), qPrintable(text));
}

void TestHistory::forgettingAConnectionKeepsOrDropsItsHistory()
{
    const int before = applies(m_conn, m_ann).size();
    // A second connection to the same database has a history of its own.
    const int kept = m_server.connect(m_ann, "Shop again", kDb);
    QCOMPARE(apply(kept, withColumn(model(kept), "b", "kept", 6)).status, 200);
    QCOMPARE(applies(kept, m_ann).size(), 1);
    QCOMPARE(applies(m_conn, m_ann).size(), before);

    // Someone else cannot drop it; forgotten without a word, the history stays and shows under
    // the connection that is left to the same database.
    QCOMPARE(m_server.post("/api/connections/delete", {{"id", kept}, {"keepHistory", false}}, m_bob).json().value("ok"),
             QJsonValue(false));
    QCOMPARE(count("SELECT count(*) FROM quarn.applies WHERE connection_name = 'Shop again'"), 1);
    QCOMPARE(m_server.post("/api/connections/delete", {{"id", kept}}, m_ann).json().value("ok"), QJsonValue(true));
    QCOMPARE(count("SELECT count(*) FROM quarn.applies WHERE connection_name = 'Shop again' AND connection_id IS NULL"), 1);
    QCOMPARE(applies(m_conn, m_ann).size(), before + 1);

    // Asked to drop it, the connection's own applies go and the kept ones stay.
    const int dropped = m_server.connect(m_ann, "Shop third", kDb);
    QCOMPARE(apply(dropped, withColumn(model(dropped), "b", "dropped", 7)).status, 200);
    QCOMPARE(m_server.post("/api/connections/delete", {{"id", dropped}, {"keepHistory", false}}, m_ann).json().value("ok"),
             QJsonValue(true));
    QCOMPARE(count("SELECT count(*) FROM quarn.connections WHERE name = 'Shop third'"), 0);
    QCOMPARE(count("SELECT count(*) FROM quarn.applies WHERE connection_name = 'Shop third'"), 0);
    QCOMPARE(count("SELECT count(*) FROM quarn.applies WHERE connection_name = 'Shop again'"), 1);
    QCOMPARE(applies(m_conn, m_ann).size(), before + 1);
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
