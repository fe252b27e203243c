#include "AccessFixtures.h"
#include "TestDb.h"

#include "common/Db.h"
#include "model/access/AccessImport.h"

#include <QFile>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quarn::model;
using accesstest::fixture;
using accesstest::writeProgram;
namespace db = quarn::db;

namespace {

const QString kDatabase = QStringLiteral("quarn_test_access_copy");

// The planner makes the real tables; here plain SQL of the same shape will do: the reader's
// types, NOT NULL, defaults and primary key.
QString createTable(const QJsonObject& table)
{
    QStringList parts;
    // Maps column ids to quoted names, so the primary key, which lists ids, can be written with
    // names.
    QHash<QString, QString> names;
    for (const QJsonValue& v : table["columns"].toArray()) {
        const QJsonObject c = v.toObject();
        names.insert(c["id"].toString(), db::ident(c["name"].toString()));
        QString part = db::ident(c["name"].toString()) + " " + c["type"].toString();
        // A column without "nullable" counts as nullable.
        if (!c["nullable"].toBool(true))
            part += " NOT NULL";
        if (c.contains("default"))
            part += " DEFAULT " + c["default"].toString();
        parts << part;
    }
    QStringList key;
    for (const QJsonValue& id : table["primaryKey"].toArray())
        key << names.value(id.toString());
    if (!key.isEmpty())
        parts << "PRIMARY KEY (" + key.join(", ") + ")";
    return QString("CREATE TABLE %1.%2 (%3)")
        .arg(db::ident(table["schema"].toString()), db::ident(table["name"].toString()), parts.join(", "));
}

// Returns the first value of the first row as text, "NULL" for an SQL null, or "failed: " with the
// database error, so a broken query shows up in the comparison.
QString value(QSqlDatabase database, const QString& sql)
{
    QSqlQuery q(database);
    if (!q.exec(sql) || !q.next())
        return "failed: " + q.lastError().text();
    return q.value(0).isNull() ? QString("NULL") : q.value(0).toString();
}

// Returns an empty object when no table has that name.
QJsonObject tableNamed(const QJsonObject& doc, const QString& name)
{
    for (const QJsonValue& v : doc["tables"].toArray()) {
        if (v["name"].toString() == name)
            return v.toObject();
    }
    return {};
}

// Counts the rows of every INSERT statement on a table, in order.
void countStatements(QSqlDatabase database, const QString& table)
{
    // The serial n keeps the log in statement order.
    testdb::run(database, "CREATE TABLE IF NOT EXISTS public.statements (n serial, rows bigint)");
    // Counts the rows of the transition table "added", which holds exactly the rows of one INSERT
    // statement.
    testdb::run(database, "CREATE OR REPLACE FUNCTION public.count_statement() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN INSERT INTO public.statements (rows) SELECT count(*) FROM added; RETURN NULL; END $$");
    // Fires once per INSERT statement, so 1,234 rows inserted 500 at a time log 500, 500 and 234.
    testdb::run(database, QString("CREATE TRIGGER counted AFTER INSERT ON public.%1 REFERENCING NEW TABLE AS added "
                                  "FOR EACH STATEMENT EXECUTE FUNCTION public.count_statement()")
                              .arg(db::ident(table)));
}

} // namespace

class CopyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QUARN_REQUIRE_DB(); }

    void shop_data()
    {
        accesstest::shopFiles();
    }

    // Every table of the shop files, copied in one transaction as the import does.
    void shop()
    {
        QFETCH(QString, file);
        QSqlDatabase database = testdb::fresh(kDatabase);
        QString error;
        // The design of all tables; the error must stay empty.
        const QJsonObject doc = readAccess(AccessTools(), fixture(file), "public", nullptr, &error);
        QCOMPARE(error, QString());
        for (const QJsonValue& t : doc["tables"].toArray())
            QVERIFY(testdb::run(database, createTable(t.toObject())));
        countStatements(database, "Order Lines");

        // All tables go into one transaction, as the import does.
        QVERIFY(database.transaction());
        QStringList warnings;
        for (const QJsonValue& t : doc["tables"].toArray()) {
            const QJsonObject table = t.toObject();
            // Starts at -1 so the test proves the copy sets it.
            qint64 copied = -1;
            QVERIFY2(copyAccessRows(AccessTools(), fixture(file), database, "public", table, &copied, &warnings, &error),
                     qPrintable(error));
            QCOMPARE(copied, table["rows"].toInteger());
            QCOMPARE(value(database, "SELECT count(*) FROM public." + db::ident(table["name"].toString())),
                     QString::number(copied));
        }
        QVERIFY(database.commit());

        QCOMPARE(warnings, QStringList{"2 dates in Born of Customers could not be read from the file "
                                       "(outside the years mdbtools can read) and were left empty."});
        // Only "Order Lines" has the trigger; its 1,234 rows went in statements of at most 500
        // rows.
        QCOMPARE(value(database, "SELECT string_agg(rows::text, ',' ORDER BY n) FROM statements"), QString("500,500,234"));

        // One value of each kind that needs care on the way.
        const auto customer = [&](int id, const QString& expression) {
            // Reads one expression from the customer with the given ID.
            return value(database, QString("SELECT %1 FROM \"Customers\" WHERE \"ID\" = %2").arg(expression).arg(id));
        };
        QCOMPARE(customer(1, "\"Name\""), QString("Anna \"Nan\" Schmidt"));
        QCOMPARE(customer(2, "\"Name\""), QString("Siobhán O'Brien"));
        QCOMPARE(customer(7, "\"Name\""), QString("山田太郎"));
        QCOMPARE(customer(11, "\"Name\""), QString("Back\\slash & <angle>"));
        // Both CRLF and LF line endings survive unchanged inside a value.
        QCOMPARE(customer(3, "\"Notes\""), QString("Line one\r\nLine two\nLine three with \"quotes\" and 'single'"));
        QCOMPARE(customer(2, "\"Balance\"::text"), QString("-1234.5678"));
        QCOMPARE(customer(9, "\"Balance\"::text"), QString("922337203685477.5807"));
        QCOMPARE(customer(2, "\"Precise\"::text"), QString("-99999999999999.9999"));
        QCOMPARE(customer(2, "\"Ratio\"::text"), QString("-2.5e+100"));
        QCOMPARE(customer(10, "\"Active\"::text"), QString("false"));
        QCOMPARE(customer(1, "\"Active\"::text"), QString("true"));
        QCOMPARE(customer(1, "\"Created\"::text"), QString("2024-02-29 23:59:59"));
        // A date late in the century is still read; only dates outside what mdbtools can print
        // become NULL.
        QCOMPARE(customer(2, "\"Born\"::text"), QString("2099-12-31 00:00:00"));
        QCOMPARE(customer(1, "\"Born\"::text"), QString("NULL")); // 1850, which mdbtools cannot print
        QCOMPARE(customer(1, "\"Tag\"::text"), QString("12345678-9abc-def0-1234-56789abcdef0"));
        QCOMPARE(customer(4, "\"Tag\"::text"), QString("NULL"));
        // The first bytes of the binary field, compared as hex.
        QCOMPARE(customer(1, "encode(\"Photo\", 'hex')"), QString("89504e470d0a1a0a0000000d"));
        QCOMPARE(customer(3, "length(\"Photo\")"), QString("3000"));
        QCOMPARE(customer(4, "length(\"Photo\")"), QString("20000"));
        QCOMPARE(customer(9, "\"Rating\"::text"), QString("NULL"));
        // A required text field whose empty string mdb-export writes as the missing-value marker.
        QCOMPARE(customer(9, "\"Name\""), QString(""));
        // Header names longer than 63 bytes still find their shortened columns.
        QCOMPARE(value(database, QString("SELECT string_agg(concat_ws('/', \"Größe\", %1, %2), ';' ORDER BY \"Größe\" COLLATE \"C\") "
                                         "FROM \"Umsätze 2024\"")
                                     .arg(db::ident("ThisIsAVeryLongFieldNameThatGoesOnAndOnBeyondTheAccessLimitOf64"),
                                          db::ident(QString(31, QChar(0xe4))))),
                 QString("M/-0.25/Straße;S;XL/1234.5/Größe XL – äöüÄÖÜß;Übergröße/1e+15/€ 100"));
    }

    // A public sample made by Access itself, not by the tests' own tooling.
    void publicSample()
    {
        QSqlDatabase database = testdb::fresh(kDatabase);
        const QJsonObject table = tableNamed(readAccess(AccessTools(), fixture("ASampleDatabase.accdb"), "public"), "Asset Items");
        QVERIFY(testdb::run(database, createTable(table)));
        qint64 copied = -1;
        QString error;
        QVERIFY2(copyAccessRows(AccessTools(), fixture("ASampleDatabase.accdb"), database, "public", table, &copied, nullptr, &error),
                 qPrintable(error));
        // Requires at least one row, so the equality below cannot pass as 0 = 0.
        QVERIFY(copied > 0);
        QCOMPARE(copied, table["rows"].toInteger());
        QCOMPARE(value(database, "SELECT count(*) FROM \"Asset Items\""), QString::number(copied));
    }

    void unreadableDates()
    {
        QSqlDatabase database = testdb::fresh(kDatabase);
        const QJsonObject doc = readAccess(AccessTools(), fixture("DateTestDatabase.mdb"), "public");
        const QJsonObject table = tableNamed(doc, "DateTest");
        QVERIFY(testdb::run(database, createTable(table)));
        QStringList warnings;
        qint64 copied = -1;
        QVERIFY(copyAccessRows(AccessTools(), fixture("DateTestDatabase.mdb"), database, "public", table, &copied, &warnings));
        QCOMPARE(copied, 6);
        const QString text = "%1 dates in %2 of DateTest could not be read from the file (outside the years mdbtools "
                             "can read) and were left empty.";
        // One warning per column in column order, with the count of unreadable dates in each.
        QCOMPARE(warnings, (QStringList{text.arg(3).arg("DateTimeCol"), text.arg(3).arg("DateCol"), text.arg(2).arg("TimeCol")}));
        // The three dates in DateCol named by the warning are the rows left NULL.
        QCOMPARE(value(database, "SELECT count(*) FROM \"DateTest\" WHERE \"DateCol\" IS NULL"), QString("3"));
        // The line break inside a long text field arrives as CRLF.
        QCOMPARE(value(database, "SELECT \"LongTextCol\" FROM \"DateTest\" WHERE \"IDCol\" = 6"), QString("New line\r\nin field"));
    }

    // Conversions the real files do not show, through a stand-in mdb-export.
    void cellConversions()
    {
        QTemporaryDir dir;
        // The script exits 1 unless its last argument is "Odd", the table's accessName. Unquoted
        // \N marks a missing value, a quoted "\N" is the literal text, "2020-02-30" is not a real
        // date, the blank line is skipped and the last row has only one field.
        writeProgram(dir.path(), "mdb-export", R"SH(
[ "${@: -1}" = Odd ] || exit 1
cat <<'END'
\N,\N,\N,"2020-02-30 00:00:00","0A0B",x,"7B31323334353637382D394142432D444546302D313233343536373839414243444546307D"
,,,"2021-01-01 10:00:00",,y,"12345678123456781234567812345678"
1,"\N","",\N,\N,z,

2
END
)SH");
        QSqlDatabase database = testdb::fresh(kDatabase);
        QVERIFY(testdb::run(database, "CREATE TABLE \"Odd\" (n serial, \"Num\" integer, \"Txt\" text, "
                                      "\"Req\" character varying(5) NOT NULL, \"When\" timestamp without time zone, "
                                      "\"Bin\" bytea, \"Gid\" uuid)"));
        // accessField picks the field of the file by position, so field 5 (x, y, z) is never read;
        // "Num" has no nullable key.
        const QJsonObject table{
            {"name", "Odd"},
            {"accessName", "Odd"},
            {"rows", 4},
            // The sixth field of the file was left out of the design.
            {"columns", QJsonArray{QJsonObject{{"name", "Num"}, {"type", "integer"}, {"accessField", 0}},
                                   QJsonObject{{"name", "Txt"}, {"type", "text"}, {"nullable", true}, {"accessField", 1}},
                                   QJsonObject{{"name", "Req"}, {"type", "character varying(5)"}, {"nullable", false}, {"accessField", 2}},
                                   QJsonObject{{"name", "When"}, {"type", "timestamp without time zone"}, {"accessField", 3}},
                                   QJsonObject{{"name", "Bin"}, {"type", "bytea"}, {"accessField", 4}},
                                   QJsonObject{{"name", "Gid"}, {"type", "uuid"}, {"accessField", 6}}}}};
        QStringList warnings;
        qint64 copied = -1;
        QString error;
        QVERIFY2(copyAccessRows(AccessTools{dir.path(), {}}, "x.mdb", database, "public", table, &copied, &warnings, &error),
                 qPrintable(error));
        QCOMPARE(copied, 4);
        // One unreadable date, the impossible 30 February, gives the singular form of the warning.
        QCOMPARE(warnings, QStringList{"1 date in When of Odd could not be read from the file (outside the years "
                                       "mdbtools can read) and was left empty."});
        // Expected: a missing number is NULL, an empty text field stays an empty string, a quoted
        // "\N" stays literal text, NOT NULL "Req" gets an empty string even from \N, hex text
        // becomes bytea, and fields the short last row lacks are NULL.
        QCOMPARE(value(database, "SELECT string_agg(concat_ws('|', coalesce(\"Num\"::text, 'NULL'), coalesce(\"Txt\", 'NULL'), "
                                 "'<' || \"Req\" || '>', coalesce(\"When\"::text, 'NULL'), coalesce(encode(\"Bin\", 'hex'), 'NULL'), "
                                 "coalesce(\"Gid\"::text, 'NULL')), E'\\n' ORDER BY n) FROM \"Odd\""),
                 QString("NULL|NULL|<>|NULL|0a0b|12345678-9abc-def0-1234-56789abcdef0\n"
                         "NULL||<>|2021-01-01 10:00:00|NULL|12345678-1234-5678-1234-567812345678\n"
                         "1|\\N|<>|NULL|NULL|NULL\n"
                         "2||<>|NULL|NULL|NULL"));
    }

    // 140 fields of 1,000 rows would need 70,000 parameters in statements of 500 rows, more
    // than PostgreSQL takes in one statement: such a table goes in smaller statements.
    void wideTable()
    {
        QTemporaryDir dir;
        // awk writes 1,000 rows of 140 fields, field c of row r holding r * c.
        writeProgram(dir.path(), "mdb-export", R"SH(
awk 'BEGIN { for (r = 1; r <= 1000; r++) {
             for (c = 1; c <= 140; c++) printf "%s%d", (c > 1 ? "," : ""), r * c; print "" } }'
)SH");
        QSqlDatabase database = testdb::fresh(kDatabase);
        QJsonArray columns;
        QStringList parts;
        for (int c = 1; c <= 140; ++c) {
            columns.append(QJsonObject{{"name", QString("F%1").arg(c)}, {"type", "integer"}, {"accessField", c - 1}});
            parts << QString("\"F%1\" integer").arg(c);
        }
        QVERIFY(testdb::run(database, "CREATE TABLE \"Wide\" (" + parts.join(", ") + ")"));
        // Logs the row count of each INSERT statement on "Wide".
        countStatements(database, "Wide");
        const QJsonObject table{{"name", "Wide"}, {"accessName", "Wide"}, {"columns", columns}};
        qint64 copied = -1;
        QString error;
        QVERIFY2(copyAccessRows(AccessTools{dir.path(), {}}, "x.mdb", database, "public", table, &copied, nullptr, &error),
                 qPrintable(error));
        QCOMPARE(copied, 1000);
        // A statement may carry at most 65,535 parameters; 65,535 / 140 rounds down to 468 rows,
        // so 1,000 rows go as 468, 468 and 64.
        QCOMPARE(value(database, "SELECT string_agg(rows::text, ',' ORDER BY n) FROM statements"), QString("468,468,64"));
        // Column 140 holds 140 * r for r from 1 to 1,000, and the sum of 1 to 1,000 is 500,500.
        QCOMPARE(value(database, "SELECT sum(\"F140\") FROM \"Wide\""), QString::number(140 * 500500));
    }

    // Rows are sent while mdb-export still writes; when it fails at last, the copy fails
    // with its message and the caller's rollback takes back what was sent.
    void exportFailingLate()
    {
        QTemporaryDir dir;
        // The script prints 1,200 rows, then a message on stderr, and exits with status 1.
        writeProgram(dir.path(), "mdb-export", R"SH(
seq 1 1200
echo "Could not read page 77" >&2
exit 1
)SH");
        QSqlDatabase database = testdb::fresh(kDatabase);
        QVERIFY(testdb::run(database, "CREATE TABLE \"Late\" (\"N\" integer)"));
        countStatements(database, "Late");
        const QJsonObject table{{"name", "Late"}, {"accessName", "Late"},
                                {"columns", QJsonArray{QJsonObject{{"name", "N"}, {"type", "integer"}}}}};
        QVERIFY(database.transaction());
        qint64 copied = -1;
        QString error;
        // The exit status makes the copy fail even though rows were already sent.
        QVERIFY(!copyAccessRows(AccessTools{dir.path(), {}}, "x.mdb", database, "public", table, &copied, nullptr, &error));
        // The message includes what mdb-export wrote on stderr.
        QCOMPARE(error, QString("mdb-export could not read the file: Could not read page 77"));
        // On failure the count is left untouched.
        QCOMPARE(copied, -1);
        QVERIFY(database.rollback());
        QCOMPARE(value(database, "SELECT count(*) FROM \"Late\""), QString("0"));
        // The statement log is in the same transaction, so the rollback removes it too.
        QCOMPARE(value(database, "SELECT count(*) FROM statements"), QString("0"));
    }

    void emptyTable()
    {
        QSqlDatabase database = testdb::fresh(kDatabase);
        const QJsonObject table = tableNamed(readAccess(AccessTools(), fixture("shop.mdb"), "public"), "EmptyTable");
        QVERIFY(testdb::run(database, createTable(table)));
        countStatements(database, "EmptyTable");
        qint64 copied = -1;
        QStringList warnings;
        QVERIFY(copyAccessRows(AccessTools(), fixture("shop.mdb"), database, "public", table, &copied, &warnings));
        QCOMPARE(copied, 0);
        QVERIFY(warnings.isEmpty());
        // No INSERT statement is issued for zero rows; a statement-level trigger would log even an
        // empty one.
        QCOMPARE(value(database, "SELECT count(*) FROM statements"), QString("0"));
    }

    // The first batch is in, the second is refused: the caller's rollback takes all back.
    void failingSecondBatch()
    {
        QSqlDatabase database = testdb::fresh(kDatabase);
        const QJsonObject table = tableNamed(readAccess(AccessTools(), fixture("shop.mdb"), "public"), "Order Lines");
        QVERIFY(testdb::run(database, createTable(table)));
        QVERIFY(testdb::run(database, "CREATE SEQUENCE seen"));
        // Refuses every row after the 600th, so the first statement of 500 rows passes and the
        // second fails on its 101st row.
        QVERIFY(testdb::run(database, "CREATE FUNCTION refuse_late() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                      "IF nextval('seen') > 600 THEN RAISE EXCEPTION 'row % refused', currval('seen'); END IF; "
                                      "RETURN NEW; END $$"));
        QVERIFY(testdb::run(database, "CREATE TRIGGER late BEFORE INSERT ON \"Order Lines\" FOR EACH ROW EXECUTE FUNCTION refuse_late()"));

        QVERIFY(database.transaction());
        qint64 copied = -1;
        QString error;
        QVERIFY(!copyAccessRows(AccessTools(), fixture("shop.mdb"), database, "public", table, &copied, nullptr, &error));
        // The database error is passed on behind the table name.
        QCOMPARE(error, QString("Copying the rows of Order Lines stopped: ERROR:  row 601 refused"));
        QCOMPARE(copied, -1);
        QVERIFY(database.rollback());
        // The 500 rows of the first statement are gone after the caller's rollback.
        QCOMPARE(value(database, "SELECT count(*) FROM \"Order Lines\""), QString("0"));
    }

    void failingExport_data()
    {
        QTest::addColumn<QString>("bin");
        QTest::addColumn<QString>("accessName");
        QTest::addColumn<QString>("error");

        // A directory without the program gives the message about starting mdb-export.
        QTest::newRow("no mdbtools") << "/nonexistent" << "Customers" << "mdb-export could not be started: is mdbtools installed?";
        // The real program is used here; a table missing from the file gives mdb-export's own
        // message.
        QTest::newRow("no such table") << "/usr/bin" << "Nope" << "mdb-export could not read the file: Error: Table Nope does not exist in this database.";
    }

    void failingExport()
    {
        QFETCH(QString, bin);
        QFETCH(QString, accessName);
        QFETCH(QString, error);
        QSqlDatabase database = testdb::fresh(kDatabase);
        QJsonObject table = tableNamed(readAccess(AccessTools(), fixture("shop.mdb"), "public"), "Customers");
        // The design points at a table that may not exist in the file.
        table["accessName"] = accessName;
        QVERIFY(testdb::run(database, createTable(table)));
        qint64 copied = -1;
        QString why;
        // The tools directory comes from the row.
        QVERIFY(!copyAccessRows(AccessTools{bin, {}}, fixture("shop.mdb"), database, "public", table, &copied, nullptr, &why));
        QCOMPARE(why, error);
        QCOMPARE(copied, -1);
        // Without an error pointer the failure is still a failure.
        QVERIFY(!copyAccessRows(AccessTools{bin, {}}, fixture("shop.mdb"), database, "public", table));
    }
};

QTEST_GUILESS_MAIN(CopyTest)
#include "tst_copy.moc"
