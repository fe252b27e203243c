/*
 * Tests a schema-change planner against a live database by building a draft design from an
 * introspected one, planning the change and comparing the planned steps, warnings and effects with
 * expected texts. The data-driven roundTrip rows each give setup SQL, a list of edits written in
 * the small path syntax that edit() understands, the expected step texts, the expected warnings
 * and a final SQL check. edit() always resolves fields against the untouched original design, so
 * several edits can be applied one after another to the same draft. The other tests exercise
 * planner::DataChecks directly: probes that may not write, a shared time budget, counts capped
 * just past a million, probes that fail, and how many table scans the required-field checks cost.
 * The last test checks that Plan::hash depends only on the SQL of the steps.
 */
#include "PlanChecks.h"
#include "TestDb.h"
#include "common/Db.h"
#include "model/Compare.h"
#include "model/planner/DiffModel.h"
#include "model/Introspect.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace quarn::model;
using planchecks::described;
using planchecks::warningTexts;

namespace {

// Database name passed to testdb::fresh and planchecks::roundTripRow by every test that needs a
// server.
const QString kDb = QStringLiteral("tst_planner_roundtrip");

// QJsonDocument::fromJson only accepts an object or array at the top level, so the text is wrapped
// in brackets to let bare scalars parse. For example "\"int8\"" becomes ["int8"], and element 0 is
// the string int8. If the text is not valid JSON, the array is empty and at(0) gives an undefined
// value.
QJsonValue parseValue(const QString& text)
{
    return QJsonDocument::fromJson(("[" + text + "]").toUtf8()).array().at(0);
}

// Linear search that returns the index of the first element whose "name" matches; with duplicate
// names, the earlier one wins.
int byName(const QJsonArray& list, const QString& name)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i)["name"].toString() == name)
            return i;
    // The warning shows up in the test output, so a mistyped name in a row can be told apart from
    // a planner failure.
    qWarning("no object called %s", qPrintable(name));
    return -1;
}

// Applies one edit "path=json" to an introspected design, naming objects as the user sees
// them: "items#comment" a table member, "items/qty#type" a field member, "items/+" a new
// field, "items/-qty" a deleted field, "+" a new table. Fields are found by the name they
// had before any edit, so a swap of two names can be written as two edits.
QJsonObject edit(const QJsonObject& original, QJsonObject doc, const QString& change)
{
    // Splits at the first '=', so the path itself cannot contain one, while the JSON value may.
    // For example "items/qty#type=\"int8\"" gives path items/qty#type and the value "int8".
    const int eq = change.indexOf('=');
    const QString path = change.left(eq);
    const QJsonValue value = parseValue(change.mid(eq + 1));
    // QJsonObject and QJsonArray return copies, so the tables array is changed locally and written
    // back into doc at the end.
    QJsonArray tables = doc["tables"].toArray();
    if (path == "+") {
        tables.append(value);
    } else {
        // The table name is whatever comes before the first '/' and before '#': both
        // "items#comment" and "items/qty#type" give items.
        const QString tableName = path.section('/', 0, 0).section('#', 0, 0);
        const int t = byName(tables, tableName);
        QJsonObject table = tables.at(t).toObject();
        QJsonArray cols = table["columns"].toArray();
        // Everything after the first '/': "qty#type", "+" or "-qty", and empty for a table-level
        // edit such as "items#comment".
        const QString rest = path.section('/', 1);
        // Turns a field name from the original design into that field's id, then finds where that
        // id now sits in the draft's columns. Going through ids keeps a swap working: after
        // "code#name=note" the draft has two fields named note, but "note#name=code" still reaches
        // the field that was called note originally.
        auto colIndex = [&](const QString& name) {
            // A table that is not in the original design has no original fields, so field edits by
            // name are only resolved for tables that already existed.
            const QJsonArray before = byName(original["tables"].toArray(), tableName) >= 0
                ? original["tables"].toArray().at(byName(original["tables"].toArray(), tableName))["columns"].toArray()
                : QJsonArray();
            const QString id = before.at(byName(before, name))["id"].toString();
            for (int i = 0; i < cols.size(); ++i)
                if (cols.at(i)["id"].toString() == id)
                    return i;
            return -1;
        };
        if (rest.isEmpty()) {
            // With no '/', the member name follows '#' in the whole path, for example comment in
            // "items#comment".
            table[path.section('#', 1)] = value;
        } else if (rest == "+") {
            // The new field is appended exactly as given and carries its own id, such as "new-c1",
            // which the planner sees as a field that did not exist before.
            cols.append(value);
        } else if (rest.startsWith('-')) {
            // "items/-note" gives rest.mid(1) = note, which is looked up by its original name like
            // any other field edit.
            cols.removeAt(colIndex(rest.mid(1)));
        } else {
            const int c = colIndex(rest.section('#', 0, 0));
            QJsonObject col = cols.at(c).toObject();
            col[rest.section('#', 1)] = value;
            // col is a copy, so it must be stored back into cols; the same holds for cols and
            // table on the next two lines.
            cols[c] = col;
        }
        table["columns"] = cols;
        tables[t] = table;
    }
    doc["tables"] = tables;
    return doc;
}

// Joins schema and table with each part passed through quarn::db::ident, so the setup SQL of a row
// names the table the way the expected steps do.
QString qualifiedName(const QString& schema, const QString& name)
{
    return quarn::db::ident(schema) + "." + quarn::db::ident(name);
}

} // namespace

// Each private slot is a QtTest test function, and a slot ending in _data supplies the rows for
// the test of the same name.
class TestPlannerRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void probesCannotChangeData_data();
    void probesCannotChangeData();
    void probeStopsWhenThePlansTimeIsUp();
    void countStopsPastAMillion();
    void failingProbesNeverStopPlanning();
    void requiredColumnsCountRowsOnce();
    void hashFollowsTheSqlOnly();
};

// Each row gives, in this order: setup SQL, edits, expected step texts (a description, optionally
// followed by " => " and its SQL), expected warnings prefixed by their level, and an SQL check
// that is either empty or a query.
void TestPlannerRoundTrip::roundTrip_data()
{
    planchecks::roundTripColumns();

    // The four rows are picked so that each data check below finds something. qty is NULL in row
    // 2. price 1.25 and 2.50 change when made integers, so 2 values change. code '12a' is not a
    // number. The names are 20, 30 and 12 characters long, which makes 3 rows over 10. note is
    // empty in rows 1 and 3 and filled in rows 2 and 4.
    const QString items = "CREATE TABLE items (id integer PRIMARY KEY, qty integer DEFAULT 0, price numeric(10,2), "
                          "code text, name character varying(50), note text); "
                          "INSERT INTO items VALUES (1, 5, 1.25, '12a', repeat('x', 20), NULL), "
                          "(2, NULL, 3.00, '7', repeat('y', 30), 'kept'), (3, 2, NULL, NULL, repeat('z', 12), NULL), "
                          "(4, 1, 2.50, '8', 'short', 'also')";
    // The quoted qualified name that every expected ALTER on items uses.
    const QString p = "\"public\".\"items\"";

    // The expected order is: drop qty's default, change the type, then set the default again. The
    // first step is marked as part of the next.
    QTest::newRow("integer to bigint keeps every value")
        << items << QStringList{"items/qty#type=\"int8\""}
        << QStringList{"(part of the next) Clear the default value of qty in items for a moment => ALTER TABLE " + p + " ALTER COLUMN \"qty\" DROP DEFAULT",
                       "Change the type of qty in items to Large Number => ALTER TABLE " + p
                           + " ALTER COLUMN \"qty\" TYPE bigint USING \"qty\"::bigint",
                       "The default value of qty in items becomes 0 => ALTER TABLE " + p + " ALTER COLUMN \"qty\" SET DEFAULT 0"}
        << QStringList{} << "";
    // Clearing the default in the same draft leaves qty with no default, and integer to text is
    // expected without a USING clause.
    QTest::newRow("integer to text needs no USING")
        << items << QStringList{"items/qty#type=\"text\"", "items/qty#default=\"\""}
        << QStringList{"qty in items has no default value any more",
                       "Change the type of qty in items to Long Text => ALTER TABLE " + p + " ALTER COLUMN \"qty\" TYPE text"}
        << QStringList{} << "";
    // Each default gets its own stop warning: a date for an integer field, text for numeric, and a
    // bare name that would refer to a field.
    QTest::newRow("defaults the field cannot hold")
        << items << QStringList{"items/qty#default=\"current_date\"", "items/price#default=\"'abc'\"", "items/note#default=\"note\""}
        << QStringList{"The default value of qty in items becomes current_date",
                       "The default value of price in items becomes 'abc'", "The default value of note in items becomes note"}
        << QStringList{"stop: The default value of qty in items is a kind of value the field cannot hold.",
                       "stop: The default value of price in items is not a value the field can hold.",
                       "stop: The default value of note in items refers to note; a default value cannot use fields or unknown names."}
        << "";
    // The check confirms that row 1's 1.25 was converted to 1.
    QTest::newRow("numeric to integer loses digits")
        << items << QStringList{"items/price#type=\"integer\""}
        << QStringList{"Change the type of price in items to Number"}
        << QStringList{"loss: price in items: 2 values change when converted, for example 1.25 becomes 1."}
        << "SELECT price = 1 FROM items WHERE id = 1";
    QTest::newRow("text to integer fails on 12a")
        << items << QStringList{"items/code#type=\"integer\""}
        << QStringList{"Change the type of code in items to Number"}
        << QStringList{"stop: Some values of code in items cannot be converted: invalid input syntax for type integer: \"12a\""}
        << "";
    // Rows 1, 2 and 3 hold 20, 30 and 12 characters, and 'short' fits, which gives the count of 3
    // in the warning.
    QTest::newRow("shrinking text below what it holds")
        << items << QStringList{"items/name#type=\"varchar(10)\""}
        << QStringList{"Change the type of name in items to Short Text (10 characters) => ALTER TABLE " + p
                       + " ALTER COLUMN \"name\" TYPE character varying(10)"}
        << QStringList{"stop: name in items holds text longer than 10 characters in 3 rows. Shorten those first, or keep the field longer."}
        << "";
    QTest::newRow("longer text")
        << items << QStringList{"items/name#type=\"character varying(80)\""}
        << QStringList{"Change the type of name in items to Short Text (80 characters)"} << QStringList{} << "";
    // Rows 1 and 3 have no note, which gives the 2 in the warning.
    QTest::newRow("required with empty rows")
        << items << QStringList{"items/note#nullable=false"}
        << QStringList{"note in items becomes required => ALTER TABLE " + p + " ALTER COLUMN \"note\" SET NOT NULL"}
        << QStringList{"stop: note in items is empty in 2 rows, so it cannot be made required yet. Fill those in first."} << "";
    // The setup fills row 3's NULL code and makes code required first. The expected steps drop
    // that rule before name becomes required, and name has no empty rows, so no warning is
    // expected.
    QTest::newRow("required and optional")
        << items + "; UPDATE items SET code = 'c' WHERE code IS NULL; ALTER TABLE items ALTER COLUMN code SET NOT NULL"
        << QStringList{"items/name#nullable=false", "items/code#nullable=true"}
        << QStringList{"code in items is no longer required => ALTER TABLE " + p + " ALTER COLUMN \"code\" DROP NOT NULL",
                       "name in items becomes required"}
        << QStringList{} << "";
    QTest::newRow("simple rename")
        << items << QStringList{"items/note#name=\"remark\""}
        << QStringList{"Rename the field note in items to remark => ALTER TABLE " + p + " RENAME COLUMN \"note\" TO \"remark\""}
        << QStringList{} << "SELECT remark = 'kept' FROM items WHERE id = 2";
    // Both fields first move to quarn_rename_0 and quarn_rename_1, so no rename ever hits a name
    // still in use. Row 2's code '7' and note 'kept' must end up swapped.
    QTest::newRow("swap of two names")
        << items << QStringList{"items/code#name=\"note\"", "items/note#name=\"code\""}
        << QStringList{"Rename the field code in items to a temporary name first (names are being swapped) => ALTER TABLE " + p
                           + " RENAME COLUMN \"code\" TO \"quarn_rename_0\"",
                       "Rename the field note in items to a temporary name first (names are being swapped) => ALTER TABLE " + p
                           + " RENAME COLUMN \"note\" TO \"quarn_rename_1\"",
                       "Rename the field code in items to note => ALTER TABLE " + p + " RENAME COLUMN \"quarn_rename_0\" TO \"note\"",
                       "Rename the field note in items to code => ALTER TABLE " + p + " RENAME COLUMN \"quarn_rename_1\" TO \"code\""}
        << QStringList{} << "SELECT note = '7' AND code = 'kept' FROM items WHERE id = 2";
    // A chain where code takes note's old name also goes through temporary names, so it has the
    // same four steps as a swap.
    QTest::newRow("chain of renames")
        << items << QStringList{"items/code#name=\"note\"", "items/note#name=\"remark\""}
        << QStringList{"Rename the field code in items to a temporary name first (names are being swapped)",
                       "Rename the field note in items to a temporary name first (names are being swapped)",
                       "Rename the field code in items to note", "Rename the field note in items to remark"}
        << QStringList{} << "";
    // Rows 2 and 4 hold a note, so the loss warning counts 2 rows.
    QTest::newRow("deleted field with data")
        << items << QStringList{"items/-note"}
        << QStringList{"Delete the field note in items => ALTER TABLE " + p + " DROP COLUMN \"note\""}
        << QStringList{"loss: Deleting the field note in items deletes what it holds in 2 rows."} << "";
    // With every note cleared first, deleting the field warns of no loss.
    QTest::newRow("deleted empty field")
        << items + "; UPDATE items SET note = NULL" << QStringList{"items/-note"}
        << QStringList{"Delete the field note in items"} << QStringList{} << "";
    // Each required field without a default gets its own stop, counting the 4 existing rows.
    QTest::newRow("two required fields on a table with rows")
        << items
        << QStringList{"items/+={\"id\": \"new-c1\", \"name\": \"a\", \"type\": \"integer\", \"nullable\": false}",
                       "items/+={\"id\": \"new-c2\", \"name\": \"b\", \"type\": \"text\", \"nullable\": false}"}
        << QStringList{"Add the field a to items => ALTER TABLE " + p + " ADD COLUMN \"a\" integer NOT NULL",
                       "Add the field b to items"}
        << QStringList{"stop: The new field a is required, but items already has 4 rows that would have nothing in it. "
                       "Give it a default value, or make it not required for now.",
                       "stop: The new field b is required, but items already has 4 rows that would have nothing in it. "
                       "Give it a default value, or make it not required for now."}
        << "";
    // The default 7 lets a required field be added to filled rows, and the identity field numbers
    // the existing rows. The apostrophe in the comment is doubled in the SQL literal. The check
    // reads row 4 to see that both were filled.
    QTest::newRow("new fields: required with a default, AutoNumber, described")
        << items
        << QStringList{"items/+={\"id\": \"new-c1\", \"name\": \"a\", \"type\": \"int\", \"nullable\": false, \"default\": \"7\"}",
                       "items/+={\"id\": \"new-c2\", \"name\": \"n\", \"type\": \"bigint\", \"autoNumber\": true}",
                       "items/+={\"id\": \"new-c3\", \"name\": \"c\", \"type\": \"text\", \"comment\": \"it's new\"}"}
        << QStringList{"Add the field a to items => ALTER TABLE " + p + " ADD COLUMN \"a\" integer NOT NULL DEFAULT 7",
                       "Add the field n to items => ALTER TABLE " + p + " ADD COLUMN \"n\" bigint GENERATED BY DEFAULT AS IDENTITY",
                       "Add the field c to items",
                       "Describe c in items => COMMENT ON COLUMN " + p + ".\"c\" IS 'it''s new'"}
        << QStringList{} << "SELECT a = 7 AND n > 0 FROM items WHERE id = 4";
    // Existing values 3 and 7 stay. setval with max + 1 = 8 and is_called false makes the next row
    // get 8, which the check proves by inserting id 10 and reading n back.
    QTest::newRow("integer with a default becomes an AutoNumber")
        << "CREATE TABLE items (id integer PRIMARY KEY, n integer DEFAULT 5); INSERT INTO items VALUES (1, 3), (2, 7)"
        << QStringList{"items/n#autoNumber=true"}
        << QStringList{"n in items has no default value any more => ALTER TABLE " + p + " ALTER COLUMN \"n\" DROP DEFAULT",
                       "n in items becomes required",
                       "n in items becomes an AutoNumber => ALTER TABLE " + p + " ALTER COLUMN \"n\" ADD GENERATED BY DEFAULT AS IDENTITY",
                       "Start numbering n in items after its highest number => SELECT setval(pg_get_serial_sequence('" + p + "', 'n'), coalesce(max(\"n\"), 0) + 1, false) FROM " + p}
        << QStringList{"info: n in items becomes an AutoNumber: the numbers already there stay, new rows get the next number after the highest."}
        << "WITH i AS (INSERT INTO items (id) VALUES (10) RETURNING n) SELECT n = 8 FROM i";
    QTest::newRow("identity stops being an AutoNumber")
        << "CREATE TABLE items (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, a text)"
        << QStringList{"items/id#autoNumber=false"}
        << QStringList{"id in items stops being an AutoNumber => ALTER TABLE " + p + " ALTER COLUMN \"id\" DROP IDENTITY"}
        << QStringList{} << "";
    // A serial field's numbering comes from its default and the sequence items_id_seq, so the
    // default is dropped first and the sequence after it.
    QTest::newRow("serial stops being an AutoNumber")
        << "CREATE TABLE items (id serial PRIMARY KEY, a text)"
        << QStringList{"items/id#autoNumber=false", "items/id#default=\"\""}
        << QStringList{"id in items stops being an AutoNumber => ALTER TABLE " + p + " ALTER COLUMN \"id\" DROP DEFAULT",
                       "Remove the numbering of id in items => DROP SEQUENCE items_id_seq"}
        << QStringList{} << "";
    // code gets a default of only a blank, which counts as none; code had none before, so no step
    // is expected for it.
    QTest::newRow("defaults changed and set, one step each; a blank one is none")
        << items << QStringList{"items/qty#default=\"1\"", "items/note#default=\"'none'::text\"", "items/code#default=\" \""}
        << QStringList{"The default value of qty in items becomes 1 => ALTER TABLE " + p + " ALTER COLUMN \"qty\" SET DEFAULT 1",
                       "The default value of note in items becomes 'none'::text => ALTER TABLE " + p
                           + " ALTER COLUMN \"note\" SET DEFAULT 'none'::text"}
        << QStringList{} << "";
    // The setup gives the table and code descriptions to remove. The expected steps change field
    // descriptions before the table description.
    QTest::newRow("descriptions")
        << items + "; COMMENT ON TABLE items IS 'Old'; COMMENT ON COLUMN items.code IS 'x'"
        << QStringList{"items#comment=\"\"", "items/qty#comment=\"How many\"", "items/code#comment=\"\""}
        << QStringList{"Describe qty in items => COMMENT ON COLUMN " + p + ".\"qty\" IS 'How many'",
                       "Remove the description of code in items => COMMENT ON COLUMN " + p + ".\"code\" IS NULL",
                       "Remove the description of items => COMMENT ON TABLE " + p + " IS NULL"}
        << QStringList{} << "";
    // The field-level check gets the generated name parts_qty_check. The check texts become
    // constraint comments ("Validation Text"), qty's indexed flag becomes an unnamed index, and
    // the two-field index keeps its name and field order. The setup "SELECT 1" creates nothing.
    QTest::newRow("new table with rules, indexes and descriptions")
        << "SELECT 1"
        << QStringList{"+={\"id\": \"new-t1\", \"schema\": \"public\", \"name\": \"parts\", \"comment\": \"Spare parts\", "
                       "\"primaryKey\": [\"new-c1\"], \"checks\": [{\"id\": \"new-k2\", \"name\": \"parts_small\", "
                       "\"expression\": \"(qty < 1000)\", \"text\": \"Too many.\"}], \"indexes\": [{\"id\": \"new-i1\", "
                       "\"name\": \"parts_code_qty\", \"columns\": [\"new-c3\", \"new-c2\"]}], \"columns\": ["
                       "{\"id\": \"new-c1\", \"name\": \"id\", \"type\": \"integer\", \"autoNumber\": true},"
                       "{\"id\": \"new-c2\", \"name\": \"qty\", \"type\": \"int\", \"nullable\": false, \"default\": \"0\", \"indexed\": true, "
                       " \"comment\": \"How many\", \"check\": {\"id\": \"new-k1\", \"expression\": \"(qty >= 0)\", "
                       " \"text\": \"No negative stock.\"}},"
                       "{\"id\": \"new-c3\", \"name\": \"code\", \"type\": \"varchar(8)\", \"unique\": true}]}"}
        << QStringList{"Create the table parts => CREATE TABLE \"public\".\"parts\" (\n"
                       "    \"id\" integer GENERATED BY DEFAULT AS IDENTITY,\n"
                       "    \"qty\" integer NOT NULL DEFAULT 0,\n"
                       "    \"code\" character varying(8),\n"
                       "    PRIMARY KEY (\"id\"),\n"
                       "    UNIQUE (\"code\"),\n"
                       "    CONSTRAINT \"parts_qty_check\" CHECK ((qty >= 0)),\n"
                       "    CONSTRAINT \"parts_small\" CHECK ((qty < 1000))\n)",
                       "Validation Text for the rule parts_qty_check => COMMENT ON CONSTRAINT \"parts_qty_check\" ON "
                       "\"public\".\"parts\" IS 'No negative stock.'",
                       "Validation Text for the rule parts_small",
                       "Index qty in parts (duplicates OK) => CREATE INDEX ON \"public\".\"parts\" (\"qty\")",
                       "Index code + qty on parts => CREATE INDEX \"parts_code_qty\" ON \"public\".\"parts\" (\"code\", \"qty\")",
                       "Describe parts => COMMENT ON TABLE \"public\".\"parts\" IS 'Spare parts'",
                       "Describe qty in parts => COMMENT ON COLUMN \"public\".\"parts\".\"qty\" IS 'How many'"}
        << QStringList{}
        << "SELECT obj_description(oid, 'pg_constraint') = 'No negative stock.' FROM pg_constraint WHERE conname = 'parts_qty_check'";
    // A table without a primary key is created anyway, with only an info warning.
    QTest::newRow("new table without a key")
        << "SELECT 1"
        << QStringList{"+={\"id\": \"new-t1\", \"schema\": \"public\", \"name\": \"log\", "
                       "\"columns\": [{\"id\": \"new-c1\", \"name\": \"at\", \"type\": \"timestamptz\", \"default\": \"now()\"}]}"}
        << QStringList{"Create the table log => CREATE TABLE \"public\".\"log\" (\n    \"at\" timestamp with time zone DEFAULT now()\n)"}
        << QStringList{"info: log has no primary key. Most tables want one (an AutoNumber ID is the usual choice)."} << "";

    // Every name and text below reaches SQL only through the quoting functions.
    const QString schema = "Shop Ü";
    // The %1 and %2 in these names stay literal in every expected text, so any QString::arg
    // applied to a name would make this row fail.
    const QString table = "Odd \"q\" 'x' ü %1";
    const QString label = schema + "." + table;
    const QString odd = qualifiedName(schema, table);
    const QString col = "Wé \"r\" 'z' %2";
    const QString renamed = "Nëw 'n' \"%1\" ;--";
    const QString added = "Àdd \"c\" %2";
    // The new field's description mixes both quote kinds with a placeholder.
    QJsonObject newCol{{"id", "new-c1"}, {"name", added}, {"type", "text"}, {"comment", "it's \"x\" %1"}};
    // renamed and newCol are turned into JSON by putting them in an array, serialising it
    // compactly and stripping the brackets, because QJsonDocument cannot serialise a bare string.
    // The check reads the renamed field with its inner quotes doubled and expects row 1's 5 to
    // survive the change to bigint.
    QTest::newRow("quotes, blanks, case and accents in names")
        << "CREATE SCHEMA \"Shop Ü\"; CREATE TABLE " + odd + " (id integer PRIMARY KEY, \"Wé \"\"r\"\" 'z' %2\" integer, "
               "\"Other\" text); INSERT INTO " + odd + " VALUES (1, 5, 'a')"
        << QStringList{"Odd \"q\" 'x' ü %1/" + col + "#name=" + QJsonDocument(QJsonArray{renamed}).toJson(QJsonDocument::Compact).mid(1).chopped(1),
                       "Odd \"q\" 'x' ü %1/" + col + "#type=\"bigint\"",
                       "Odd \"q\" 'x' ü %1/-Other",
                       "Odd \"q\" 'x' ü %1/+=" + QJsonDocument(QJsonArray{newCol}).toJson(QJsonDocument::Compact).mid(1).chopped(1),
                       "Odd \"q\" 'x' ü %1#comment=\"Ü's \\\"note\\\"\""}
        << QStringList{"Delete the field Other in " + label,
                       "Rename the field " + col + " in " + label + " to " + renamed,
                       "Change the type of " + renamed + " in " + label + " to Large Number",
                       "Add the field " + added + " to " + label,
                       "Describe " + added + " in " + label,
                       "Describe " + label}
        << QStringList{"loss: Deleting the field Other in " + label + " deletes what it holds in 1 row."}
        << "SELECT \"Nëw 'n' \"\"%1\"\" ;--\" = 5 FROM " + odd;
}

void TestPlannerRoundTrip::roundTrip()
{
    QUARN_REQUIRE_DB();
    // Each edit is applied to the draft built so far, but fields are always resolved against
    // original, as edit() requires for swaps.
    planchecks::roundTripRow(kDb, [](const QJsonObject& original, const QStringList& edits) {
        QJsonObject draft = original;
        for (const QString& change : edits)
            draft = edit(original, draft, change);
        return draft;
    });
}

// Each statement either writes, holds a second statement, ends the transaction or creates a table,
// so a probe that may only read has to reject all of them.
void TestPlannerRoundTrip::probesCannotChangeData_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("update") << "UPDATE t SET a = 2 RETURNING a";
    QTest::newRow("delete") << "WITH d AS (DELETE FROM t RETURNING a) SELECT count(*) FROM d";
    QTest::newRow("two statements") << "SELECT 1; UPDATE t SET a = 3";
    QTest::newRow("commit inside") << "COMMIT; UPDATE t SET a = 4";
    QTest::newRow("create") << "CREATE TABLE u (b integer)";
}

// After a rejected probe, table t must still hold exactly the one row with 1, and table u must not
// exist.
void TestPlannerRoundTrip::probesCannotChangeData()
{
    QUARN_REQUIRE_DB();
    QFETCH(QString, sql);
    QSqlDatabase db = testdb::fresh(kDb);
    QVERIFY(testdb::run(db, "CREATE TABLE t (a integer); INSERT INTO t VALUES (1)"));
    Plan plan;
    planner::DataChecks checks(db, plan.warnings);
    const planner::Probe probe = checks.probe(sql);
    QVERIFY(!probe.ok);
    QVERIFY(!probe.error.isEmpty());
    // The error is a single line without the server's "ERROR" prefix, so it can sit in a warning
    // text as it is.
    QVERIFY2(!probe.error.contains('\n') && !probe.error.startsWith("ERROR"), qPrintable(probe.error));
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT a FROM t") && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QVERIFY(!q.next());
    // to_regclass yields NULL for a relation that does not exist.
    QVERIFY(q.exec("SELECT to_regclass('u') IS NULL") && q.next() && q.value(0).toBool());
    // The probe's transaction is over: a new one can begin on the same connection.
    QVERIFY(db.transaction());
    QVERIFY(db.rollback());
}

// The sleep outlasts the plan's time for data checks. The first probe is cut off, and the second
// is skipped without running, while only one info warning is added for both.
void TestPlannerRoundTrip::probeStopsWhenThePlansTimeIsUp()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh(kDb);
    Plan plan;
    planner::DataChecks checks(db, plan.warnings);
    // Stopped when the plan's time for data checks is up, and counted as not run; once the
    // time is spent, later checks are not started at all. The plan says so once.
    const planner::Probe probe = checks.probe("SELECT pg_sleep(30)");
    QVERIFY(!probe.ok);
    QVERIFY(probe.skipped);
    QVERIFY2(probe.error.isEmpty(), qPrintable(probe.error));
    const planner::Probe next = checks.probe("SELECT 1");
    QVERIFY(!next.ok);
    QVERIFY(next.skipped);
    QCOMPARE(plan.warnings.size(), 1);
    QCOMPARE(plan.warnings[0].toObject().value("level").toString(), QString("info"));
    // The time-out was local to the probe.
    QSqlQuery q(db);
    // "0" is the server's setting for no statement time limit.
    QVERIFY(q.exec("SHOW statement_timeout") && q.next());
    QCOMPARE(q.value(0).toString(), QString("0"));
}

// 1000100 rows, all with an empty note, are enough to pass the counting cap.
void TestPlannerRoundTrip::countStopsPastAMillion()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh(kDb);
    QVERIFY(testdb::run(db, "CREATE TABLE big (id integer PRIMARY KEY, note text); "
                            "INSERT INTO big SELECT g, NULL FROM generate_series(1, 1000100) g"));
    Plan plan;
    planner::DataChecks checks(db, plan.warnings);
    // Counting stops at 1000001 rows, so that value stands for "more than a million" rather than
    // for the exact 1000100.
    QCOMPARE(checks.count("\"public\".\"big\"", "note IS NULL"), std::optional<qint64>(1000001));
    QCOMPARE(checks.count("\"public\".\"big\"", "id <= 3"), std::optional<qint64>(3));
    // A condition the server rejects gives an empty optional instead of a number.
    QCOMPARE(checks.count("\"public\".\"big\"", "nosuchcolumn"), std::optional<qint64>());

    const QJsonObject current = introspect(db);
    // The current design is passed as both original and draft, because this is the first edit.
    QJsonObject draft = edit(current, current, "big/note#nullable=false");
    const Plan required = quarn::model::plan(db, current, draft);
    // When the count reaches the cap, the warning says "more than a million" instead of a number.
    QCOMPARE(warningTexts(required), QStringList{"stop: note in big is empty in more than a million rows, so it cannot be "
                                                 "made required yet. Fill those in first."});
}

void TestPlannerRoundTrip::failingProbesNeverStopPlanning()
{
    QUARN_REQUIRE_DB();
    // A design whose table is not in the database: every probe fails, yet every step is planned.
    QSqlDatabase db = testdb::fresh(kDb);
    // A hand-written design with the ids edit() needs, describing a table that was never created.
    const QJsonObject current = QJsonDocument::fromJson(R"({"tables": [{"id": "1", "schema": "public", "name": "ghost",
        "columns": [{"id": "1.1", "name": "a", "type": "text"}, {"id": "1.2", "name": "b", "type": "text"},
                    {"id": "1.3", "name": "c", "type": "integer"}]}]})").object();
    QJsonObject draft = edit(current, current, "ghost/a#type=\"integer\"");
    draft = edit(current, draft, "ghost/-b");
    draft = edit(current, draft, "ghost/c#nullable=false");
    draft = edit(current, draft, "ghost/+={\"id\": \"new-1\", \"name\": \"d\", \"type\": \"integer\", \"nullable\": false}");
    const Plan plan = quarn::model::plan(db, current, draft);
    QCOMPARE(plan.error, QString());
    // The steps come out in the planner's order: deletions first, then type changes, required
    // rules and new fields.
    QCOMPARE(described(plan, false), (QStringList{"Delete the field b in ghost", "Change the type of a in ghost to Number",
                                                  "c in ghost becomes required", "Add the field d to ghost"}));
    // When counting fails, the required rule on c and the new required field d produce no warning.
    // Only the deletion and the type change report something.
    QCOMPARE(warningTexts(plan).size(), 2);
    // When the rows cannot be counted, the loss warning speaks of every row instead of a number.
    QCOMPARE(warningTexts(plan).at(0), QString("loss: Deleting the field b in ghost deletes what it holds in every row."));
    QVERIFY(warningTexts(plan).at(1).startsWith("stop: Some values of a in ghost cannot be converted: relation"));
}

void TestPlannerRoundTrip::requiredColumnsCountRowsOnce()
{
    QUARN_REQUIRE_DB();
    // Each count reads the whole table once; the server's statistics tell how often it was read.
    QSqlDatabase db = testdb::fresh(kDb);
    QVERIFY(testdb::run(db, "CREATE TABLE t (id integer); INSERT INTO t VALUES (1), (2)"));
    // Flushes this session's statistics and clears the cached snapshot, so the next read of
    // pg_stat_user_tables sees current counters. It returns -1 if t has no statistics row.
    auto scans = [&] {
        QSqlQuery q(db);
        q.exec("SELECT pg_stat_force_next_flush()");
        q.exec("SELECT 1");
        q.exec("SELECT pg_stat_clear_snapshot()");
        q.exec("SELECT seq_scan FROM pg_stat_user_tables WHERE relname = 't'");
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    const QJsonObject current = introspect(db);
    QJsonObject draft = current;
    // Three required text fields are added to a table with 2 rows, and each one needs its empty
    // rows counted.
    for (const char* name : {"a", "b", "c"})
        draft = edit(current, draft, QString("t/+={\"id\": \"new-%1\", \"name\": \"%1\", \"type\": \"text\", \"nullable\": false}").arg(name));
    const qint64 before = scans();
    const Plan plan = quarn::model::plan(db, current, draft);
    // All three checks together cost exactly one sequential scan of t.
    QCOMPARE(scans() - before, qint64(1));
    // One stop per new field, which blocks the plan.
    QCOMPARE(plan.warnings.size(), 3);
    QVERIFY(plan.blocked());
}

void TestPlannerRoundTrip::hashFollowsTheSqlOnly()
{
    Plan empty;
    // The expected value for a plan with no steps. It is a constant and does not depend on any
    // database.
    QCOMPARE(empty.hash(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QCOMPARE(empty.toJson()["sql"].toString(), QString());
    QCOMPARE(empty.toJson()["steps"].toArray().size(), 0);
    QCOMPARE(empty.toJson()["blocked"].toBool(true), false);

    Plan one;
    // Each step is a pair of a description (say) and its SQL.
    one.steps = {{"Say one", "SELECT 1"}, {"Say two", "SELECT 2"}};
    Plan reworded = one;
    reworded.steps[0].say = "Other words";
    reworded.warnings.append(QJsonObject{{"level", "stop"}, {"text", "x"}});
    // Changing a description or adding a warning leaves the hash unchanged.
    QCOMPARE(reworded.hash(), one.hash());
    Plan changed = one;
    changed.steps[1].sql = "SELECT 3";
    QVERIFY(changed.hash() != one.hash());
    // The hash is the hex SHA-256 of each step's SQL followed by "\n;\n", in step order.
    QCOMPARE(one.hash(), QCryptographicHash::hash("SELECT 1\n;\nSELECT 2\n;\n", QCryptographicHash::Sha256).toHex());

    const QJsonObject doc = reworded.toJson();
    QCOMPARE(doc["ok"].toBool(), true);
    // blocked is true because of the stop warning added to reworded.
    QCOMPARE(doc["blocked"].toBool(), true);
    QCOMPARE(doc["hash"].toString(), QString::fromLatin1(one.hash()));
    // The combined SQL puts each description on a "-- " line above its statement, ends each
    // statement with ';' and separates steps with a blank line.
    QCOMPARE(doc["sql"].toString(), QString("-- Other words\nSELECT 1;\n\n-- Say two\nSELECT 2;"));
    QCOMPARE(doc["steps"].toArray().at(1).toObject(), (QJsonObject{{"say", "Say two"}, {"sql", "SELECT 2"}}));
    QCOMPARE(doc["warnings"].toArray(), reworded.warnings);
}

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPlannerRoundTrip)
#include "tst_roundtrip.moc"
