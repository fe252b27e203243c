/*
 * Carries an Access file's design and rows into a fresh PostgreSQL database, then checks that the
 * database ends up with the design the reader reported. The reader's tables are appended to the
 * introspected design to form a draft. The planner turns the current design and the draft into
 * steps. The steps run in one transaction, split around the row copy: every step but the foreign
 * keys first, then copyAccessRows for each table, then the foreign keys. facts() reduces both
 * documents to sorted lines keyed by name, because reader ids and introspection ids differ.
 */
#include "AccessFixtures.h"
#include "TestDb.h"

#include "common/Db.h"
#include "model/access/AccessImport.h"
#include "model/planner/Diff.h"
#include "model/Introspect.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace quarn::model;
using accesstest::fixture;
namespace db = quarn::db;

namespace {

const QString kDatabase = QStringLiteral("quarn_test_access_pipeline");

// Foreign keys are told apart by their SQL text alone. shop() uses this to hold them back until
// every table has its rows, so each constraint is checked once against complete tables.
bool isRelationship(const Step& step)
{
    return step.sql.contains(QLatin1String(" FOREIGN KEY ("));
}

// Returns the row count as text, or the query's error text when the query fails or yields no row,
// so a failing QCOMPARE prints the cause.
QString count(QSqlDatabase database, const QString& table)
{
    QSqlQuery q(database);
    if (!q.exec("SELECT count(*) FROM public." + db::ident(table)) || !q.next())
        return q.lastError().text();
    return q.value(0).toString();
}

// An id missing from the map comes out as "?" followed by the id, so a dangling reference shows up
// in the compared lines instead of vanishing.
QStringList names(const QJsonValue& ids, const QHash<QString, QString>& name)
{
    QStringList out;
    for (const QJsonValue& id : ids.toArray())
        out << name.value(id.toString(), "?" + id.toString());
    return out;
}

// What a design says, by names rather than ids, so that the reader's document and the
// introspection of what the planner built can be compared. A key field is never null in
// PostgreSQL, and a numbering column's default is its sequence.
QStringList facts(const QJsonObject& doc)
{
    QHash<QString, QString> name;
    QStringList out;
    for (const QJsonValue& tv : doc["tables"].toArray()) {
        const QJsonObject t = tv.toObject();
        const QString table = t["name"].toString();
        name.insert(t["id"].toString(), table);
        for (const QJsonValue& cv : t["columns"].toArray())
            name.insert(cv["id"].toString(), cv["name"].toString());
        const QStringList key = names(t["primaryKey"], name);
        out << QString("table %1 key(%2)").arg(table, key.join(","));
        for (const QJsonValue& cv : t["columns"].toArray()) {
            const QJsonObject c = cv.toObject();
            const bool autoNumber = c["autoNumber"].toBool();
            // A missing nullable member counts as nullable, but a key column is always written as
            // not null, whatever the document says.
            const bool nullable = c["nullable"].toBool(true) && !key.contains(c["name"].toString());
            // An autonumber column's default is always "-", so the sequence default seen by
            // introspection matches the reader's document.
            out << QString("column %1.%2 %3 %4 default=%5%6%7%8")
                       .arg(table, c["name"].toString(), c["type"].toString(), nullable ? "null" : "not null",
                            autoNumber ? "-" : c["default"].toString("-"), autoNumber ? " autonumber" : "",
                            c["unique"].toBool() ? " unique" : "", c["indexed"].toBool() ? " indexed" : "");
        }
        for (const QJsonValue& iv : t["indexes"].toArray())
            out << QString("index %1(%2) %3").arg(table, names(iv["columns"], name).join(","),
                                                  iv["unique"].toBool() ? "unique" : "plain");
    }
    for (const QJsonValue& rv : doc["relationships"].toArray()) {
        const QJsonObject r = rv.toObject();
        // The relationship's own name is not part of the line, so only its tables, columns and
        // actions are compared.
        out << QString("relationship %1(%2) -> %3(%4) update %5 delete %6")
                   .arg(name.value(r["from"]["table"].toString()), names(r["from"]["columns"], name).join(","),
                        name.value(r["to"]["table"].toString()), names(r["to"]["columns"], name).join(","),
                        r["onUpdate"].toString(), r["onDelete"].toString());
    }
    out.sort();
    return out;
}

} // namespace

// The reader's document goes through the planner into a real database, the rows follow,
// and the database then holds the design the reader found.
class PipelineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QUARN_REQUIRE_DB(); }

    void shop_data()
    {
        accesstest::shopFiles();
    }

    void shop()
    {
        QFETCH(QString, file);
        QSqlDatabase database = testdb::fresh(kDatabase);
        QString error;
        const QJsonObject access = readAccess(AccessTools(), fixture(file), "public", nullptr, &error);
        QCOMPARE(error, QString());
        const QJsonObject current = introspect(database, &error);
        QVERIFY2(!current.isEmpty(), qPrintable(error));

        // The draft keeps what the fresh database already holds and adds the reader's tables; its
        // relationships are the reader's alone.
        QJsonObject draft = current;
        QJsonArray tables = current["tables"].toArray();
        for (const QJsonValue& t : access["tables"].toArray())
            tables.append(t);
        draft["tables"] = tables;
        draft["relationships"] = access["relationships"];

        const Plan plan = quarn::model::plan(database, current, draft);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
        QVERIFY(!plan.blocked());

        // Tables first, then the rows, then the relationships, as the import runs them.
        QVERIFY(database.transaction());
        QSqlQuery q(database);
        for (const Step& step : plan.steps) {
            if (!isRelationship(step))
                QVERIFY2(q.exec(step.sql), qPrintable(step.sql + "\n" + q.lastError().text()));
        }
        // Each table's copied count must equal the rows figure the reader reported. The total over
        // seven tables, one of them empty, is 200+50+500+1234+12+4+0 = 2000.
        qint64 total = 0;
        for (const QJsonValue& t : access["tables"].toArray()) {
            qint64 copied = 0;
            QVERIFY2(copyAccessRows(AccessTools(), fixture(file), database, "public", t.toObject(), &copied, nullptr, &error),
                     qPrintable(error));
            QCOMPARE(copied, t["rows"].toInteger());
            total += copied;
        }
        for (const Step& step : plan.steps) {
            if (isRelationship(step))
                QVERIFY2(q.exec(step.sql), qPrintable(step.sql + "\n" + q.lastError().text()));
        }
        QVERIFY(database.commit());
        QCOMPARE(total, qint64(200 + 50 + 500 + 1234 + 12 + 4 + 0));
        // The table keeps its blank in the database, so count() quotes the name through db::ident.
        QCOMPARE(count(database, "Order Lines"), QString("1234"));

        const QJsonObject after = introspect(database, &error);
        QVERIFY2(!after.isEmpty(), qPrintable(error));
        QCOMPARE(facts(after).join("\n"), facts(access).join("\n"));
    }
};

QTEST_GUILESS_MAIN(PipelineTest)
#include "tst_pipeline.moc"
