#include "../planner/DesignEdit.h"
#include "TestDb.h"
#include "TestServer.h"
#include "model/Introspect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using designedit::set;

namespace {

const QString kDb = QStringLiteral("tst_web_hostile");
const QString kOldStrings = QStringLiteral("tst_web_hostile_old_strings");

const QString kResetRules = QStringLiteral(
    "DO $$DECLARE c text; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE conrelid = 't'::regclass "
    "AND contype = 'c' LOOP EXECUTE format('ALTER TABLE t DROP CONSTRAINT %I', c); END LOOP; END$$;"
    "ALTER TABLE t ALTER COLUMN s DROP DEFAULT");

int tableIndex(const QJsonObject& design, const QString& name)
{
    const QJsonArray tables = design.value("tables").toArray();
    for (int i = 0; i < tables.size(); ++i)
        if (tables.at(i).toObject().value("name").toString() == name)
            return i;
    return -1;
}

// The design with one expression put where `kind` says: the default of t.s, the rule of t.a,
// or a new rule of the table t.
QJsonObject withExpression(const QJsonObject& design, const QString& kind, const QString& text)
{
    const QString t = QStringLiteral("tables/%1/").arg(tableIndex(design, "t"));
    if (kind == QLatin1String("default"))
        return set(design, t + "columns/2/default", text);
    if (kind == QLatin1String("rule"))
        return set(design, t + "columns/1/check", QJsonObject{{"id", "new-k1"}, {"expression", text}});
    return set(design, t + "checks/+", QJsonObject{{"id", "new-r1"}, {"expression", text}});
}

} // namespace

// What an attacker would put into a design: a preview and a refused apply change nothing.
class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileExpressionsChangeNothing_data();
    void hostileExpressionsChangeNothing();
    void trickyExpressionsStayOneStatement_data();
    void trickyExpressionsStayOneStatement();
    void requestsWithoutADesign_data();
    void requestsWithoutADesign();
    void literalsHoldWithOldStringSettings();

private:
    int openConnection(const QString& dbname);
    QJsonObject model(int connection) const;
    TestServer::Reply post(const QString& path, const QJsonObject& body) const;
    QString snapshot(QSqlDatabase db) const;

    TestServer m_server;
    QSqlDatabase m_db;
    QByteArray m_cookie;
    int m_conn = 0;
};

int TestHostile::openConnection(const QString& dbname)
{
    const int id = m_server.post("/api/connections/save",
                                 {{"name", dbname}, {"host", testdb::host()}, {"port", testdb::port()},
                                  {"dbname", dbname}, {"username", testdb::superuser()}},
                                 m_cookie).json().value("id").toInt();
    const TestServer::Reply opened = m_server.post("/api/open", {{"id", id}, {"password", ""}}, m_cookie);
    return opened.status == 200 ? id : 0;
}

QJsonObject TestHostile::model(int connection) const
{
    const TestServer::Reply reply = m_server.get(QString("/api/model?connection=%1").arg(connection), m_cookie);
    QJsonObject design = reply.json();
    design.remove("layout");
    design.remove("database");
    return design;
}

TestServer::Reply TestHostile::post(const QString& path, const QJsonObject& body) const
{
    return m_server.post(path, body, m_cookie);
}

// The whole design and the canary's rows, as one text to compare before and after.
QString TestHostile::snapshot(QSqlDatabase db) const
{
    QSqlQuery q(db);
    const QString rows = q.exec("SELECT string_agg(id::text, ',' ORDER BY id) FROM canary") && q.next()
        ? q.value(0).toString() : QStringLiteral("no canary");
    return QString::fromUtf8(QJsonDocument(quarn::model::introspect(db)).toJson(QJsonDocument::Compact)) + "\n" + rows;
}

void TestHostile::initTestCase()
{
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh(kDb);
    QVERIFY(testdb::run(m_db, "CREATE TABLE canary (id integer PRIMARY KEY); INSERT INTO canary VALUES (1), (2), (3);"
                              "CREATE TABLE t (id serial PRIMARY KEY, a integer, s text);"
                              "INSERT INTO t (a, s) VALUES (1, 'x'), (2, NULL)"));
    QVERIFY(m_server.start("tst_web_hostile_app"));
    m_cookie = m_server.addAndSignIn("mallory");
    QVERIFY(!m_cookie.isEmpty());
    m_conn = openConnection(kDb);
    QVERIFY(m_conn > 0);
}

void TestHostile::hostileExpressionsChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("escape string hides a COMMIT in a rule")
        << "rule" << R"(E'\'' IS NOT NULL) AND (1 = 1); COMMIT; DROP TABLE canary; SELECT (1 /*'*/)";
    QTest::newRow("escape string hides a COMMIT in a default")
        << "default" << R"(E'\'';COMMIT;DROP TABLE canary;SELECT E'\'')";
    QTest::newRow("escape string hides a COMMIT in a table rule")
        << "table rule" << R"(E'\'' <> '') OR (true); COMMIT; DROP TABLE canary; SELECT (E'\'' <> '')";
    QTest::newRow("dollar quote ends early") << "table rule" << "$$a$$ = ''); ROLLBACK; DROP TABLE canary; SELECT ($$";
    QTest::newRow("block comment around a semicolon") << "default" << "'0' /* ; */ ; DROP TABLE canary";
    QTest::newRow("nested block comment") << "rule" << "a > 0 /* /* */ ); DROP TABLE canary; --*/";
    QTest::newRow("line comment eats the closing parenthesis") << "rule" << "true --\n) OR (true";
    QTest::newRow("set role") << "table rule" << "true); SET ROLE postgres; SELECT (true";
    QTest::newRow("commit in a default") << "default" << "'0'; COMMIT; DROP TABLE canary";
    QTest::newRow("continued plain string does not take escapes")
        << "rule" << "a > 0 OR 'x'\n'\\'); DROP TABLE canary; SELECT ('' = ''";
    QTest::newRow("psql command") << "default" << R"('0' \! touch /tmp/quarn-hostile)";
}

void TestHostile::hostileExpressionsChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    const QString before = snapshot(m_db);
    const QJsonObject draft = withExpression(model(m_conn), kind, text);
    const QString refusal = kind == "default"
        ? "The default value of s in t is not a single value or expression."
        : kind == "rule" ? "The validation rule of a in t is not a single expression."
                         : "A validation rule of t is empty or not a single expression.";

    const TestServer::Reply preview = post("/api/plan", {{"connection", m_conn}, {"model", draft}});
    QCOMPARE(preview.status, 400);
    QCOMPARE(preview.json().value("error").toString(), refusal);
    QCOMPARE(snapshot(m_db), before);
    const TestServer::Reply applied =
        post("/api/apply", {{"connection", m_conn}, {"model", draft}, {"hash", QString(64, '0')}});
    QCOMPARE(applied.status, 400);
    QCOMPARE(applied.json().value("error").toString(), refusal);
    QCOMPARE(snapshot(m_db), before);
    const TestServer::Reply script = post("/api/script", {{"connection", m_conn}, {"model", draft}});
    QCOMPARE(script.status, 400);
    QCOMPARE(snapshot(m_db), before);
    // Compared with the database, the design comes back as it is and its preview is refused the same way.
    const TestServer::Reply compared = post("/api/compare", {{"target", m_conn}, {"model", draft}});
    QCOMPARE(compared.status, 200);
    const TestServer::Reply mapped =
        post("/api/plan", {{"connection", m_conn}, {"model", compared.json().value("model")}});
    QCOMPARE(mapped.status, 400);
    QCOMPARE(mapped.json().value("error").toString(), refusal);
    QCOMPARE(snapshot(m_db), before);
}

void TestHostile::trickyExpressionsStayOneStatement_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("semicolons in an escape string") << "rule" << R"(a > 0 OR E'\';DROP TABLE canary;--' <> '')";
    QTest::newRow("dollar quote holding a statement") << "default" << "$q$ $$; COMMIT; DROP TABLE canary; $$ $q$";
    QTest::newRow("escape string continued on the next line")
        << "table rule" << "a > 0 OR E'x'\n'\\'); COMMIT; DROP TABLE canary; --' <> ''";
    QTest::newRow("unicode string") << "default" << R"(U&'\0061;DROP TABLE canary')";
}

// Accepted texts are applied as the one expression PostgreSQL reads them as, and then planned
// again to nothing; the canary never notices.
void TestHostile::trickyExpressionsStayOneStatement()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    const QJsonObject draft = withExpression(model(m_conn), kind, text);
    const TestServer::Reply preview = post("/api/plan", {{"connection", m_conn}, {"model", draft}});
    QVERIFY2(preview.status == 200, preview.body.constData());
    const TestServer::Reply applied = post(
        "/api/apply", {{"connection", m_conn}, {"model", draft}, {"hash", preview.json().value("hash").toString()}});
    QVERIFY2(applied.status == 200, applied.body.constData());
    const TestServer::Reply again = post("/api/plan", {{"connection", m_conn}, {"model", model(m_conn)}});
    QCOMPARE(again.json().value("steps").toArray().size(), 0);
    QSqlQuery q(m_db);
    QVERIFY(q.exec("SELECT count(*) FROM canary") && q.next());
    QCOMPARE(q.value(0).toInt(), 3);
    QVERIFY(testdb::run(m_db, kResetRules));
}

void TestHostile::requestsWithoutADesign_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("design");
    const QJsonObject noTables{{"relationships", QJsonArray()}};
    const QJsonObject tablesNotAList{{"tables", QJsonObject()}, {"relationships", QJsonArray()}};
    const QJsonObject noRelationships{{"tables", QJsonArray()}};
    for (const char* path : {"/api/plan", "/api/apply", "/api/script", "/api/compare"}) {
        QTest::addRow("%s without a design", path) << path << QJsonValue(QJsonValue::Undefined);
        QTest::addRow("%s with a list for a design", path) << path << QJsonValue(QJsonArray{1});
        QTest::addRow("%s with an empty object", path) << path << QJsonValue(QJsonObject());
        QTest::addRow("%s without tables", path) << path << QJsonValue(noTables);
        QTest::addRow("%s with tables not a list", path) << path << QJsonValue(tablesNotAList);
        QTest::addRow("%s without relationships", path) << path << QJsonValue(noRelationships);
    }
}

void TestHostile::requestsWithoutADesign()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, design);
    // Without a design, compare reads the source connection: that one is not a refusal.
    if (path == "/api/compare" && design.isUndefined())
        return;
    const QString before = snapshot(m_db);
    QJsonObject body{{"connection", m_conn}, {"target", m_conn}, {"hash", QString(64, '0')}};
    if (!design.isUndefined())
        body.insert("model", design);
    if (path == "/api/apply") {
        // Even with the hash of the plan that such a design would give, nothing is deleted.
        const QJsonObject empty{{"tables", QJsonArray()}, {"relationships", QJsonArray()}};
        body.insert("hash", post("/api/plan", {{"connection", m_conn}, {"model", empty}}).json().value("hash"));
    }
    const TestServer::Reply reply = post(path, body);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json().value("error").toString(), QString("The request does not hold a design."));
    QCOMPARE(snapshot(m_db), before);
}

// On a database whose strings take backslash escapes, a description holding a backslash and a
// quote is stored as written and does not end its statement.
void TestHostile::literalsHoldWithOldStringSettings()
{
    QSqlDatabase old = testdb::fresh(kOldStrings);
    QVERIFY(testdb::run(old, "ALTER DATABASE " + kOldStrings + " SET standard_conforming_strings = off"));
    old.close();
    QVERIFY(old.open());
    QSqlQuery setting(old);
    QVERIFY(setting.exec("SHOW standard_conforming_strings") && setting.next());
    QCOMPARE(setting.value(0).toString(), QString("off"));
    QVERIFY(testdb::run(old, "CREATE TABLE canary (id integer); INSERT INTO canary VALUES (1), (2), (3);"
                             "CREATE TABLE y (id integer PRIMARY KEY, note text)"));
    const int conn = openConnection(kOldStrings);
    QVERIFY(conn > 0);

    const QString evil = QStringLiteral("x\\'; DROP TABLE canary; --");
    QJsonObject draft = model(conn);
    const QString y = QStringLiteral("tables/%1/").arg(tableIndex(draft, "y"));
    draft = set(draft, y + "comment", evil);
    draft = set(draft, y + "columns/1/comment", evil + "\\");
    draft = set(draft, y + "columns/1/default", R"('a\' || E'\\')");
    const TestServer::Reply preview = post("/api/plan", {{"connection", conn}, {"model", draft}});
    QVERIFY2(preview.status == 200, preview.body.constData());
    const TestServer::Reply applied =
        post("/api/apply", {{"connection", conn}, {"model", draft}, {"hash", preview.json().value("hash").toString()}});
    QVERIFY2(applied.status == 200, applied.body.constData());

    QSqlQuery q(old);
    QVERIFY(q.exec("SELECT obj_description('y'::regclass, 'pg_class'), col_description('y'::regclass, 2), "
                   "(SELECT count(*) FROM canary)"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), evil);
    QCOMPARE(q.value(1).toString(), evil + "\\");
    QCOMPARE(q.value(2).toInt(), 3);
    QVERIFY(q.exec("INSERT INTO y (id) VALUES (1) RETURNING note") && q.next());
    QCOMPARE(q.value(0).toString(), QString("a\\\\"));
    // Planned again through the server, nothing is left to do.
    const TestServer::Reply again = post("/api/plan", {{"connection", conn}, {"model", model(conn)}});
    QCOMPARE(again.json().value("steps").toArray().size(), 0);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
