/*
 * Round-trip tests of the planner for primary keys, no-duplicate and indexed fields, multi-field
 * indexes, validation rules and relationships. Each data row gives setup SQL, design edits written
 * with names, the expected steps and warnings, and an optional SQL check that must answer true.
 * roundTrip hands each row to planchecks::roundTripRow. That function builds the database anew,
 * reads its design, edits it, plans and compares, then applies the plan unless a "stop" warning
 * blocks it. After applying, it plans once more against the database read again and expects
 * nothing left to do.
 */
#include "PlanChecks.h"
#include "TestDb.h"
#include "model/Compare.h"
#include "model/Introspect.h"

#include <QTest>

using namespace quarn::model;
using namespace planchecks;

namespace {

// Name of the database that roundTripRow creates fresh for every row of this test.
const QString kDb = QStringLiteral("tst_planner_keys");

// PostgreSQL names the two keys a_pkey and b_pkey. With 1 row in a and 2 in b, the loss warnings
// and the after queries can tell the tables apart.
const QString kTwo = "CREATE TABLE a (id integer PRIMARY KEY, x text); CREATE TABLE b (id integer PRIMARY KEY, y text); "
                     "INSERT INTO a VALUES (1, 'a1'); INSERT INTO b VALUES (1, 'b1'), (2, 'b2')";
// Composite key (o, n). Both rows have o = 1, which the duplicate check relies on.
const QString kLines = "CREATE TABLE lines (o integer, n integer, p integer NOT NULL, PRIMARY KEY (o, n)); "
                       "INSERT INTO lines VALUES (1, 1, 1), (1, 2, 2)";
// Gives u the constraint t_u_key and w the index t_w_idx, both by PostgreSQL's default naming. w
// holds 'c' twice and z holds 'd' twice, while v holds distinct values.
const QString kFields = "CREATE TABLE t (id integer PRIMARY KEY, u text UNIQUE, v text, w text, z text); "
                        "CREATE INDEX ON t (w); INSERT INTO t VALUES (1, 'a', 'b', 'c', 'd'), (2, 'b', 'c', 'c', 'd')";
// qty has a column rule t_qty_check, and the table has two rules of its own: t_small, which
// carries a comment as its text, and t_gone. The rows hold qty 5 and 50.
const QString kRules = "CREATE TABLE t (id integer PRIMARY KEY, qty integer CONSTRAINT t_qty_check CHECK (qty >= 0), price numeric, "
                       "CONSTRAINT t_small CHECK (qty < 100 OR price IS NULL), CONSTRAINT t_gone CHECK (price > 0 OR qty > 0)); "
                       "COMMENT ON CONSTRAINT t_small ON t IS 'Too many.'; INSERT INTO t VALUES (1, 5, 2), (2, 50, 3)";
// child.p refers to parent. Child row 2 has p NULL and pc 'q', and 'q' matches no parent code,
// while child row 1 has pc 'x'.
const QString kShop = "CREATE TABLE parent (id integer PRIMARY KEY, code text UNIQUE); "
                      "CREATE TABLE child (id integer PRIMARY KEY, p integer CONSTRAINT child_p_fkey REFERENCES parent, pc text); "
                      "INSERT INTO parent VALUES (1, 'x'), (2, 'y'); INSERT INTO child VALUES (1, 1, 'x'), (2, NULL, 'q')";

// Schema-qualified, double-quoted table name, in the form the planner writes into its SQL, so the
// expected SQL can be built.
QString q(const QString& table)
{
    return "\"public\".\"" + table + "\"";
}

} // namespace

class TestPlannerKeys : public QObject {
    Q_OBJECT
private slots:
    // Fills the round-trip table. Expected steps without " => " are compared only on their
    // wording, since roundTripRow cuts the SQL off the steps it gets in that case.
    void roundTrip_data();
    void roundTrip();
};

void TestPlannerKeys::roundTrip_data()
{
    // Adds the five columns in the order that roundTripRow fetches them.
    planchecks::roundTripColumns();

    // Both names are taken, so each table first moves to a quarn_rename_N name. The keys then swap
    // too: after the renames, table b still holds a_pkey, so it goes through quarn_rename_2 before
    // taking b_pkey. The after query checks that a now holds b's old row (id 2, 'b2') and that its
    // key is a_pkey.
    QTest::newRow("swap of two table names, keys follow")
        << kTwo << QStringList{"tables/a/name=\"b\"", "tables/b/name=\"a\""}
        << QStringList{"Rename the table a to a temporary name first (names are being swapped) => ALTER TABLE " + q("a")
                           + " RENAME TO \"quarn_rename_0\"",
                       "Rename the table b to a temporary name first (names are being swapped) => ALTER TABLE " + q("b")
                           + " RENAME TO \"quarn_rename_1\"",
                       "Rename the table a to b => ALTER TABLE " + q("quarn_rename_0") + " RENAME TO \"b\"",
                       "Rename its primary key to a temporary name first (names are being swapped) => ALTER TABLE " + q("b")
                           + " RENAME CONSTRAINT \"a_pkey\" TO \"quarn_rename_2\"",
                       "Rename the table b to a => ALTER TABLE " + q("quarn_rename_1") + " RENAME TO \"a\"",
                       "Rename its primary key to a temporary name first (names are being swapped) => ALTER TABLE " + q("a")
                           + " RENAME CONSTRAINT \"b_pkey\" TO \"quarn_rename_3\"",
                       "Rename the primary key of b to match => ALTER TABLE " + q("b")
                           + " RENAME CONSTRAINT \"quarn_rename_2\" TO \"b_pkey\"",
                       "Rename the primary key of a to match => ALTER TABLE " + q("a")
                           + " RENAME CONSTRAINT \"quarn_rename_3\" TO \"a_pkey\""}
        << QStringList{}
        << "SELECT (SELECT y FROM a WHERE id = 2) = 'b2' AND (SELECT x FROM b) = 'a1' AND "
           "(SELECT conname FROM pg_constraint WHERE conrelid = 'a'::regclass AND contype = 'p') = 'a_pkey'";
    // Not a swap, yet b still exists when a takes its name, so the same temporary-name steps
    // appear. The check expects exactly b_pkey on b and c_pkey on c in the schema.
    QTest::newRow("chain of table renames")
        << kTwo << QStringList{"tables/a/name=\"b\"", "tables/b/name=\"c\""}
        << QStringList{"Rename the table a to a temporary name first (names are being swapped)",
                       "Rename the table b to a temporary name first (names are being swapped)",
                       "Rename the table a to b", "Rename its primary key to a temporary name first (names are being swapped)",
                       "Rename the table b to c", "Rename its primary key to a temporary name first (names are being swapped)",
                       "Rename the primary key of b to match", "Rename the primary key of c to match"}
        << QStringList{}
        << "SELECT string_agg(conname || '@' || conrelid::regclass::text, ',' ORDER BY conname) = 'b_pkey@b,c_pkey@c' "
           "FROM pg_constraint WHERE contype = 'p' AND connamespace = 'public'::regnamespace";
    // A name with a space and a non-ASCII letter is quoted as it stands, and the key follows it to
    // "Ä c_pkey".
    QTest::newRow("simple table rename")
        << kTwo << QStringList{"tables/a/name=\"Ä c\""}
        << QStringList{"Rename the table a to Ä c => ALTER TABLE " + q("a") + " RENAME TO \"Ä c\"",
                       "Rename its primary key to match => ALTER TABLE " + q("Ä c") + " RENAME CONSTRAINT \"a_pkey\" TO \"Ä c_pkey\""}
        << QStringList{} << "SELECT x = 'a1' FROM \"Ä c\"";
    const QString longName = QString(29, QChar(0xe9));  // 58 bytes: with "_pkey" 63
    // 58 + 5 bytes fit PostgreSQL's 63-byte limit, so the key is renamed along with the table.
    QTest::newRow("key name of 63 bytes follows")
        << kTwo << QStringList{"tables/a/name=\"" + longName + "\""}
        << QStringList{"Rename the table a to " + longName, "Rename its primary key to match"} << QStringList{}
        << "SELECT conname = '" + longName + "_pkey' FROM pg_constraint WHERE contype = 'p' AND conrelid = '\"" + longName + "\"'::regclass";
    // One more byte gives 59 + 5 = 64 bytes, over the limit. Only the table is renamed, and the
    // key keeps a_pkey.
    QTest::newRow("key name past 63 bytes stays")
        << kTwo << QStringList{"tables/a/name=\"" + longName + "x\""}
        << QStringList{"Rename the table a to " + longName + "x"} << QStringList{}
        << "SELECT conname = 'a_pkey' FROM pg_constraint WHERE contype = 'p' AND conrelid = '\"" + longName + "x\"'::regclass";
    // An index named c_pkey already exists on b. The key of the renamed table would need that name
    // for its own index, so only the table rename step is planned.
    QTest::newRow("key name that an index holds stays")
        << kTwo + "; CREATE INDEX c_pkey ON b (y)" << QStringList{"tables/a/name=\"c\""}
        << QStringList{"Rename the table a to c"} << QStringList{}
        << "SELECT conname = 'a_pkey' FROM pg_constraint WHERE contype = 'p' AND conrelid = 'c'::regclass";
    // The drop comes first so the name a is free before b takes it. The removal edit is listed
    // last because edit paths are looked up by name in the original design. The loss warning
    // counts a's 1 row, and afterwards a holds b's 2 rows.
    QTest::newRow("rename into the name of a deleted table")
        << kTwo << QStringList{"tables/b/name=\"a\"", "tables/a="}
        << QStringList{"Delete the table a => DROP TABLE " + q("a"), "Rename the table b to a", "Rename its primary key to match"}
        << QStringList{"loss: Deleting the table a deletes its 1 row."} << "SELECT count(*) = 2 FROM a";

    // $(lines.o) and $(lines.p) become the column ids read from the database. The key is dropped
    // and added again, and the after query checks the key column order through WITH ORDINALITY,
    // giving o then p.
    QTest::newRow("composite primary key changes")
        << kLines << QStringList{"tables/lines/primaryKey=[\"$(lines.o)\", \"$(lines.p)\"]"}
        << QStringList{"Remove the primary key of lines (it is set up again below) => ALTER TABLE " + q("lines")
                           + " DROP CONSTRAINT \"lines_pkey\"",
                       "o + p becomes the primary key of lines => ALTER TABLE " + q("lines") + " ADD PRIMARY KEY (\"o\", \"p\")"}
        << QStringList{}
        << "SELECT array_agg(a.attname ORDER BY k.i) = '{o,p}' FROM pg_constraint c, unnest(c.conkey) WITH ORDINALITY k(n, i), "
           "pg_attribute a WHERE c.conrelid = 'lines'::regclass AND c.contype = 'p' AND a.attrelid = c.conrelid AND a.attnum = k.n";
    // o alone holds 1 in both rows, so one value repeats and the plan stops. roundTripRow returns
    // before applying, so the after query is left empty.
    QTest::newRow("key with duplicates")
        << kLines << QStringList{"tables/lines/primaryKey=[\"$(lines.o)\"]"}
        << QStringList{"Remove the primary key of lines (it is set up again below)", "o becomes the primary key of lines"}
        << QStringList{"stop: o cannot be the primary key of lines yet: 1 value appear more than once."} << "";
    // The new field's id "new-c1" is used by the key in the same change. The order is: drop the
    // key, add the field, add the key. The auto-numbered field fills both existing rows with
    // distinct values, which the check counts as 2.
    QTest::newRow("key on a new field")
        << kLines
        << QStringList{"tables/lines/columns/+={\"id\": \"new-c1\", \"name\": \"k\", \"type\": \"integer\", \"autoNumber\": true}",
                       "tables/lines/primaryKey=[\"new-c1\"]"}
        << QStringList{"Remove the primary key of lines (it is set up again below)", "Add the field k to lines",
                       "k becomes the primary key of lines"}
        << QStringList{} << "SELECT count(DISTINCT k) = 2 FROM lines";
    // An empty key list only drops the constraint, with no "set up again" note.
    QTest::newRow("key removed")
        << kLines << QStringList{"tables/lines/primaryKey=[]"}
        << QStringList{"Remove the primary key of lines => ALTER TABLE " + q("lines") + " DROP CONSTRAINT \"lines_pkey\""}
        << QStringList{} << "";

    // The two removals come before the two additions. Unnamed ADD UNIQUE and CREATE INDEX get
    // PostgreSQL's default names t_v_key and t_z_idx, which the after query looks up.
    QTest::newRow("no-duplicates and indexed fields added and removed")
        << kFields
        << QStringList{"tables/t/columns/u/unique=false", "tables/t/columns/v/unique=true", "tables/t/columns/w/indexed=false",
                       "tables/t/columns/z/indexed=true"}
        << QStringList{"u in t may have duplicates => ALTER TABLE " + q("t") + " DROP CONSTRAINT \"t_u_key\"",
                       "w in t is no longer indexed => DROP INDEX " + q("t_w_idx"),
                       "v in t allows no duplicates => ALTER TABLE " + q("t") + " ADD UNIQUE (\"v\")",
                       "Index z in t (duplicates OK) => CREATE INDEX ON " + q("t") + " (\"z\")"}
        << QStringList{} << "SELECT to_regclass('t_z_idx') IS NOT NULL AND to_regclass('t_v_key') IS NOT NULL";
    // w holds 'c' in both rows: one value repeats, so the plan stops.
    QTest::newRow("no duplicates on a field that has some")
        << kFields << QStringList{"tables/t/columns/w/unique=true"}
        << QStringList{"w in t allows no duplicates"}
        << QStringList{"stop: w in t cannot be set to no duplicates yet: 1 value appear more than once."} << "";
    // A new field that is both unique and indexed gives three steps: add the field, add its
    // no-duplicates rule, then add its index.
    QTest::newRow("new field without duplicates and indexed")
        << kFields
        << QStringList{"tables/t/columns/+={\"id\": \"new-c1\", \"name\": \"n\", \"type\": \"text\", \"unique\": true, \"indexed\": true}"}
        << QStringList{"Add the field n to t", "n in t allows no duplicates", "Index n in t (duplicates OK)"} << QStringList{} << "";
    // t_old goes first. The new indexes keep their given names, and their column order follows the
    // edit (z before u). The "unique" flag gives CREATE UNIQUE INDEX.
    QTest::newRow("indexes of several fields")
        << kFields + "; CREATE INDEX t_old ON t (u, v)"
        << QStringList{"tables/t/indexes/+={\"id\": \"new-i1\", \"name\": \"t_vw\", \"columns\": [\"$(t.v)\", \"$(t.w)\"]}",
                       "tables/t/indexes/+={\"id\": \"new-i2\", \"name\": \"t_zu\", \"unique\": true, "
                       "\"columns\": [\"$(t.z)\", \"$(t.u)\"]}",
                       "tables/t/indexes/t_old="}
        << QStringList{"Remove the index t_old of t => DROP INDEX " + q("t_old"),
                       "Index v + w on t => CREATE INDEX \"t_vw\" ON " + q("t") + " (\"v\", \"w\")",
                       "Index z + u on t (no duplicates) => CREATE UNIQUE INDEX \"t_zu\" ON " + q("t") + " (\"z\", \"u\")"}
        << QStringList{} << "SELECT to_regclass('t_old') IS NULL";

    // The changed rule of qty is dropped and added again under its old name t_qty_check, and its
    // text becomes a comment. The new unnamed rule of price becomes t_price_check. Clearing the
    // text of t_small sets its comment to NULL, and t_gone is dropped early, with the other
    // removals. The t_cheap step is compared only on its wording.
    QTest::newRow("rules and Validation Text")
        << kRules
        << QStringList{"tables/t/columns/qty/check/expression=\"(qty > 0)\"",
                       "tables/t/columns/qty/check/text=\"Must be positive.\"",
                       "tables/t/columns/price/check={\"id\": \"new-k1\", \"name\": \"\", \"expression\": \"(price < (10)::numeric)\", "
                       "\"text\": \"\"}",
                       "tables/t/checks/t_small/text=\"\"",
                       "tables/t/checks/+={\"id\": \"new-k2\", \"name\": \"t_cheap\", \"expression\": \"(price < (1000)::numeric)\", "
                       "\"text\": \"Too dear.\"}",
                       "tables/t/checks/t_gone="}
        << QStringList{"Take down the validation rule of qty in t to set up the new one => ALTER TABLE " + q("t")
                           + " DROP CONSTRAINT \"t_qty_check\"",
                       "Remove the validation rule t_gone of t => ALTER TABLE " + q("t") + " DROP CONSTRAINT \"t_gone\"",
                       "Validation rule for qty in t: (qty > 0) => ALTER TABLE " + q("t")
                           + " ADD CONSTRAINT \"t_qty_check\" CHECK ((qty > 0))",
                       "Validation Text for qty in t => COMMENT ON CONSTRAINT \"t_qty_check\" ON " + q("t") + " IS 'Must be positive.'",
                       "Validation rule for price in t: (price < (10)::numeric) => ALTER TABLE " + q("t")
                           + " ADD CONSTRAINT \"t_price_check\" CHECK ((price < (10)::numeric))",
                       "Remove the Validation Text of the rule t_small => COMMENT ON CONSTRAINT \"t_small\" ON " + q("t") + " IS NULL",
                       "Validation rule for the rule t_cheap: (price < (1000)::numeric)",
                       "Validation Text for the rule t_cheap => COMMENT ON CONSTRAINT \"t_cheap\" ON " + q("t") + " IS 'Too dear.'"}
        << QStringList{}
        << "SELECT obj_description(oid, 'pg_constraint') = 'Must be positive.' FROM pg_constraint WHERE conname = 't_qty_check'";
    // Of qty 5 and 50, only 50 fails (qty < 10), so one row breaks the new rule and the plan
    // stops.
    QTest::newRow("a rule that rows break")
        << kRules << QStringList{"tables/t/columns/qty/check/expression=\"(qty < 10)\""}
        << QStringList{"Take down the validation rule of qty in t to set up the new one", "Validation rule for qty in t: (qty < 10)"}
        << QStringList{"stop: 1 row in t breaks the new validation rule for qty in t ((qty < 10)). Fix those rows first, or change the rule."}
        << "";
    // Each check takes 3 s: the first runs, the second is stopped when the plan's 5 s are up,
    // the third is not started. The apply still checks every row.
    QTest::newRow("slow data checks share one time budget")
        << "CREATE FUNCTION slow() RETURNS boolean LANGUAGE plpgsql AS 'BEGIN PERFORM pg_sleep(3); RETURN true; END'; "
           "CREATE TABLE s (id integer PRIMARY KEY, a integer, b integer, c integer); INSERT INTO s VALUES (1, 1, 1, 1)"
        << QStringList{"tables/s/columns/a/check={\"id\": \"new-k1\", \"expression\": \"(slow() AND (a > 0))\"}",
                       "tables/s/columns/b/check={\"id\": \"new-k2\", \"expression\": \"(slow() AND (b > 0))\"}",
                       "tables/s/columns/c/check={\"id\": \"new-k3\", \"expression\": \"(slow() AND (c > 0))\"}"}
        << QStringList{"Validation rule for a in s: (slow() AND (a > 0))", "Validation rule for b in s: (slow() AND (b > 0))",
                       "Validation rule for c in s: (slow() AND (c > 0))"}
        << QStringList{"info: Some data checks were skipped because they took too long; the apply still checks everything "
                       "and changes nothing if a step fails."}
        << "SELECT count(*) = 3 FROM pg_constraint WHERE conrelid = 's'::regclass AND contype = 'c'";
    // zero is not a field of t, so the rule is stopped before anything is applied.
    QTest::newRow("a rule that names no field of its table")
        << kRules << QStringList{"tables/t/columns/qty/check/expression=\"(zero < qty)\""}
        << QStringList{"Take down the validation rule of qty in t to set up the new one", "Validation rule for qty in t: (zero < qty)"}
        << QStringList{"stop: The rule of qty refers to zero, which is not a field of t."} << "";
    // The integer field compared with a text value gives a stop that names both types.
    QTest::newRow("a rule comparing a number with text")
        << kRules << QStringList{"tables/t/columns/qty/check/expression=\"(t.qty > 'a'::text)\""}
        << QStringList{"Take down the validation rule of qty in t to set up the new one",
                       "Validation rule for qty in t: (t.qty > 'a'::text)"}
        << QStringList{"stop: The rule of qty compares or combines values of kinds that do not go together (integer > text)."} << "";
    // One plan can carry several stops. qty + 1 is a number, not Yes or No, and the unknown
    // function is reported with the argument type numeric taken from price.
    QTest::newRow("a rule that is not Yes or No, and a function that does not exist")
        << kRules
        << QStringList{"tables/t/columns/qty/check/expression=\"(qty + 1)\"",
                       "tables/t/checks/+={\"id\": \"new-k2\", \"name\": \"t_odd\", \"expression\": \"(nosuch(price) > 0)\"}"}
        << QStringList{"Take down the validation rule of qty in t to set up the new one", "Validation rule for qty in t: (qty + 1)",
                       "Validation rule for the rule t_odd: (nosuch(price) > 0)"}
        << QStringList{"stop: The rule of qty does not give Yes or No for a row.",
                       "stop: The rule t_odd of t uses nosuch(numeric), which is not a function PostgreSQL knows for these kinds of values."}
        << "";
    // The new rule is written with the new name and type: length(cost) works on text. The stored
    // value 12.5 becomes '12.5', 4 characters, so the row passes. The rule is named after the new
    // field name: t_cost_check.
    QTest::newRow("a rule on a field renamed and retyped in the same change")
        << "CREATE TABLE t (id integer PRIMARY KEY, price numeric); INSERT INTO t VALUES (1, 12.5)"
        << QStringList{"tables/t/columns/price/name=\"cost\"", "tables/t/columns/price/type=\"text\"",
                       "tables/t/columns/price/check={\"id\": \"new-k1\", \"expression\": \"(length(cost) < 9)\"}"}
        << QStringList{"Rename the field price in t to cost", "Change the type of cost in t to Long Text",
                       "Validation rule for cost in t: (length(cost) < 9)"}
        << QStringList{} << "SELECT count(*) = 1 FROM pg_constraint WHERE conname = 't_cost_check'";
    // An empty value removes the column rule, giving a single DROP CONSTRAINT.
    QTest::newRow("column rule removed")
        << kRules << QStringList{"tables/t/columns/qty/check="}
        << QStringList{"Remove the validation rule of qty in t => ALTER TABLE " + q("t") + " DROP CONSTRAINT \"t_qty_check\""}
        << QStringList{} << "";
    const QString a62 = QString(62, 'a');
    // t_a_check is taken by the table rule a < b, so the new rule of a gets t_a_check2. The other
    // two names are cut to 63 bytes: "_" plus 62 letters makes 63, and the second uses 61 letters
    // plus "2", which also makes 63, so they differ. The check counts the original rule plus the
    // three new ones, 4 in all.
    QTest::newRow("new rules that would get the same name")
        << "CREATE TABLE t (id integer PRIMARY KEY, a integer, b integer, \"" + a62 + "1\" integer, \"" + a62 + "2\" integer, "
           "CONSTRAINT t_a_check CHECK (a < b))"
        << QStringList{"tables/t/columns/a/check={\"id\": \"new-k1\", \"expression\": \"(a > 0)\"}",
                       "tables/t/columns/" + a62 + "1/check={\"id\": \"new-k2\", \"expression\": \"(" + a62 + "1 > 0)\"}",
                       "tables/t/columns/" + a62 + "2/check={\"id\": \"new-k3\", \"expression\": \"(" + a62 + "2 > 0)\"}"}
        << QStringList{"Validation rule for a in t: (a > 0) => ALTER TABLE " + q("t") + " ADD CONSTRAINT \"t_a_check2\" CHECK ((a > 0))",
                       "Validation rule for " + a62 + "1 in t: (" + a62 + "1 > 0) => ALTER TABLE " + q("t")
                           + " ADD CONSTRAINT \"_" + a62 + "\" CHECK ((" + a62 + "1 > 0))",
                       "Validation rule for " + a62 + "2 in t: (" + a62 + "2 > 0) => ALTER TABLE " + q("t")
                           + " ADD CONSTRAINT \"_" + a62.chopped(1) + "2\" CHECK ((" + a62 + "2 > 0))"}
        << QStringList{} << "SELECT count(*) = 4 FROM pg_constraint WHERE conrelid = 't'::regclass AND contype = 'c'";

    // The relationship is found by its constraint name. A change of name alone gives a single
    // RENAME CONSTRAINT.
    QTest::newRow("relationship renamed only")
        << kShop << QStringList{"relationships/child_p_fkey/name=\"child_parent\""}
        << QStringList{"Rename the relationship parent → child => ALTER TABLE " + q("child")
                       + " RENAME CONSTRAINT \"child_p_fkey\" TO \"child_parent\""}
        << QStringList{} << "SELECT to_regclass('parent') IS NOT NULL AND EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'child_parent')";
    // A new delete rule means dropping the constraint and adding it again under the same name. The
    // after query deletes parent 1, which child 1 refers to, and that delete succeeds only if ON
    // DELETE CASCADE is in place.
    QTest::newRow("relationship with a new delete rule")
        << kShop << QStringList{"relationships/child_p_fkey/onDelete=\"cascade\""}
        << QStringList{"Take down the relationship parent → child to set it up again with the new settings => ALTER TABLE " + q("child")
                           + " DROP CONSTRAINT \"child_p_fkey\"",
                       "Relate again parent to child (one parent, many child; Cascade Update: no, Cascade Delete: yes) => ALTER TABLE "
                           + q("child") + " ADD CONSTRAINT \"child_p_fkey\" FOREIGN KEY (\"p\") REFERENCES " + q("parent")
                           + " (\"id\") ON UPDATE NO ACTION ON DELETE CASCADE"}
        << QStringList{} << "WITH d AS (DELETE FROM parent WHERE id = 1) SELECT true";
    // The constraint was added NOT VALID, so the orphans p = 9 and p = 8 exist. The NULL in row 4
    // is not counted, which leaves 2 rows and a stop.
    QTest::newRow("relationship set up again finds orphans")
        << "CREATE TABLE parent (id integer PRIMARY KEY); CREATE TABLE child (id integer PRIMARY KEY, p integer); "
           "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 1), (2, 9), (3, 8), (4, NULL); "
           "ALTER TABLE child ADD CONSTRAINT child_p_fkey FOREIGN KEY (p) REFERENCES parent NOT VALID"
        << QStringList{"relationships/child_p_fkey/onUpdate=\"set null\""}
        << QStringList{"Take down the relationship parent → child to set it up again with the new settings",
                       "Relate again parent to child (one parent, many child; Cascade Update: empty the field, Cascade Delete: no)"}
        << QStringList{"stop: 2 rows in child has a p with no matching parent row, so the relationship cannot be enforced yet. "
                       "Fix or clear those first."}
        << "";
    // A new relationship from child.pc to parent.code. The $(…) references become the ids of the
    // tables and columns read from the database.
    const QString codeRel = "relationships/+={\"id\": \"new-r1\", \"name\": \"child_code\", \"onUpdate\": \"cascade\", "
                            "\"onDelete\": \"set default\", \"from\": {\"table\": \"$(child)\", \"columns\": [\"$(child.pc)\"]}, "
                            "\"to\": {\"table\": \"$(parent)\", \"columns\": [\"$(parent.code)\"]}}";
    // Child row 2 has pc 'q', which matches no code among 'x' and 'y', so 1 row blocks the
    // relationship.
    QTest::newRow("orphan rows block a new relationship")
        << kShop << QStringList{codeRel}
        << QStringList{"Relate parent to child (one parent, many child; Cascade Update: yes, Cascade Delete: use the default)"}
        << QStringList{"stop: 1 row in child has a pc with no matching parent row, so the relationship cannot be enforced yet. "
                       "Fix or clear those first."}
        << "";
    // Clearing the orphan's pc lets the relationship apply. The after query changes parent 1's
    // code from 'x' to 'z', which child 1 refers to, and that update passes only because of ON
    // UPDATE CASCADE.
    QTest::newRow("new relationship to a field without duplicates")
        << kShop + "; UPDATE child SET pc = NULL WHERE id = 2" << QStringList{codeRel}
        << QStringList{"Relate parent to child (one parent, many child; Cascade Update: yes, Cascade Delete: use the default) => "
                       "ALTER TABLE " + q("child") + " ADD CONSTRAINT \"child_code\" FOREIGN KEY (\"pc\") REFERENCES " + q("parent")
                       + " (\"code\") ON UPDATE CASCADE ON DELETE SET DEFAULT"}
        << QStringList{} << "WITH u AS (UPDATE parent SET code = 'z' WHERE id = 1) SELECT true";
    // Setup leaves the database empty. The edits refer to one another through their new-* ids. The
    // steps come in this order: both tables, then the index, then the relationship, which points
    // at the earlier table one.
    QTest::newRow("new relationship between two new tables")
        << "SELECT 1"
        << QStringList{"tables/+={\"id\": \"new-t1\", \"schema\": \"public\", \"name\": \"one\", \"primaryKey\": [\"new-c1\"], "
                       "\"columns\": [{\"id\": \"new-c1\", \"name\": \"id\", \"type\": \"integer\", \"autoNumber\": true}]}",
                       "tables/+={\"id\": \"new-t2\", \"schema\": \"public\", \"name\": \"many\", \"primaryKey\": [\"new-c2\"], "
                       "\"columns\": [{\"id\": \"new-c2\", \"name\": \"id\", \"type\": \"integer\", \"autoNumber\": true}, "
                       "{\"id\": \"new-c3\", \"name\": \"one\", \"type\": \"integer\", \"indexed\": true}]}",
                       "relationships/+={\"id\": \"new-r1\", \"name\": \"many_one\", \"onDelete\": \"restrict\", "
                       "\"from\": {\"table\": \"new-t2\", \"columns\": [\"new-c3\"]}, \"to\": {\"table\": \"new-t1\", \"columns\": [\"new-c1\"]}}"}
        << QStringList{"Create the table one", "Create the table many",
                       "Index one in many (duplicates OK) => CREATE INDEX ON " + q("many") + " (\"one\")",
                       "Relate one to many (one one, many many; Cascade Update: no, Cascade Delete: no) => ALTER TABLE " + q("many")
                           + " ADD CONSTRAINT \"many_one\" FOREIGN KEY (\"one\") REFERENCES " + q("one")
                           + " (\"id\") ON UPDATE NO ACTION ON DELETE RESTRICT"}
        << QStringList{} << "";
    // The relationship is dropped before its table. The loss warning counts child's 2 rows.
    QTest::newRow("table with rows deleted with its relationship")
        << kShop << QStringList{"tables/child=", "relationships/child_p_fkey="}
        << QStringList{"Remove the relationship parent → child => ALTER TABLE " + q("child") + " DROP CONSTRAINT \"child_p_fkey\"",
                       "Delete the table child => DROP TABLE " + q("child")}
        << QStringList{"loss: Deleting the table child deletes its 2 rows."} << "SELECT to_regclass('child') IS NULL";
    // The relationship refers to parent's key, so it is removed before the key is dropped. code
    // must become required before it can be the new primary key.
    QTest::newRow("key changes once its relationship goes")
        << kShop << QStringList{"tables/parent/primaryKey=[\"$(parent.code)\"]", "relationships/child_p_fkey="}
        << QStringList{"Remove the relationship parent → child", "Remove the primary key of parent (it is set up again below)",
                       "code in parent becomes required", "code becomes the primary key of parent"}
        << QStringList{} << "";
}

void TestPlannerKeys::roundTrip()
{
    QUARN_REQUIRE_DB();
    // Runs the current data row in a database named kDb, which roundTripRow creates anew.
    planchecks::roundTripRow(kDb);
}

QTEST_GUILESS_MAIN(TestPlannerKeys)
#include "tst_keys.moc"
