/*
 * Tests for the planner's reading side: turning design JSON into a Model, deciding whether a text
 * is exactly one SQL expression, naming and wording helpers, type lookups, checking a draft
 * against the current design, and writing column definitions. Drafts are made by applying
 * designedit::set edits to a fixed current document such as shop(), then read with parse(draft,
 * current, was) so unchanged parts can reuse what was read before. Tests that need a server use
 * the database opened in initTestCase and skip or are skipped when testdb has none. Validation
 * gets a hand-built Catalog, so it runs without a server.
 */
#include "DesignEdit.h"
#include "TestDb.h"
#include "model/SingleStatement.h"
#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace quarn::model;
using namespace quarn::model::planner;
using designedit::set;

namespace {

// The database that initTestCase creates fresh; the server checks of accepted expressions and the
// canonical type tests run against it.
const QString kDb = QStringLiteral("tst_planner_reading");

// A malformed fixture gives a null QJsonDocument, whose object() is empty, so a typo reads as an
// empty design rather than stopping the test.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Two tables and the relationship between them, in the shape introspection writes.
QJsonObject shop()
{
    // Ids are strings, with column ids written as "table.column". The default of name holds a
    // dollar sign, qty has its own rule (id 9) besides the table rule few (id 8), total is
    // calculated from qty, and relationship 5 runs from orders.item to the key items.id.
    return json(R"J({"tables": [
      {"id": "1", "schema": "public", "name": "items", "comment": "", "primaryKeyName": "items_pkey",
       "primaryKey": ["1.1"],
       "columns": [
         {"id": "1.1", "name": "id", "type": "integer", "nullable": false, "autoNumber": true, "identity": true},
         {"id": "1.2", "name": "name", "type": "character varying(20)", "default": "'x$'::character varying"},
         {"id": "1.3", "name": "qty", "type": "integer",
          "check": {"id": "9", "name": "items_qty_check", "expression": "(qty >= 0)", "text": ""}},
         {"id": "1.4", "name": "total", "type": "integer", "generated": "(qty * 2)"}],
       "checks": [{"id": "8", "name": "few", "expression": "(qty < 100)", "text": ""}],
       "indexes": [{"id": "7", "name": "ix", "columns": ["1.3"], "unique": false,
                    "definition": "CREATE INDEX ix ON public.items USING btree (qty)"}]},
      {"id": "2", "schema": "public", "name": "orders", "comment": "", "primaryKeyName": "orders_pkey",
       "primaryKey": ["2.1"],
       "columns": [
         {"id": "2.1", "name": "id", "type": "integer", "nullable": false},
         {"id": "2.2", "name": "item", "type": "integer"}],
       "checks": [], "indexes": []}],
     "relationships": [
      {"id": "5", "name": "orders_item_fkey", "from": {"table": "2", "columns": ["2.2"]},
       "to": {"table": "1", "columns": ["1.1"]}, "onUpdate": "no action", "onDelete": "cascade"}]})J");
}

// Ids are built from the name, so two new tables get distinct ids as long as their names differ:
// "A" and "a" give "new-tA" and "new-ta". Each new table has one integer field called a.
QJsonObject newTable(const QString& schema, const QString& name)
{
    return QJsonObject{{"id", "new-t" + name}, {"schema", schema}, {"name", name},
                       {"columns", QJsonArray{QJsonObject{{"id", "new-c" + name}, {"name", "a"}, {"type", "integer"}}}}};
}

// The "tables/+" path appends; appending a table already in the document repeats its id, which is
// how the "table twice" row is made.
QJsonObject withTable(const QJsonObject& doc, const QJsonObject& table)
{
    return set(doc, "tables/+", table);
}

} // namespace

// Each slot tests one reading helper; the ones ending in _data supply rows that QTest feeds to the
// slot of the same name.
class TestPlannerReading : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsAndNames();
    void singleExpression_data();
    void singleExpression();
    void expressionsReadAsPostgresReadsThem_data();
    void expressionsReadAsPostgresReadsThem();
    void describeType_data();
    void describeType();
    void parseDefaults();
    void largeDesignsReadAlike();
    void typeLookupFollowsServerVersion();
    void canonicalType_data();
    void canonicalType();
    void canonicalTypesAskedTogether();
    void validation_data();
    void validation();
    void columnDefinitions_data();
    void columnDefinitions();

private:
    // Stays an invalid handle when no server is available; the slots that use it guard with
    // testdb::available() or QUARN_REQUIRE_DB.
    QSqlDatabase m_db;
};

// The server is not required here, so the tests that need none still run when there is no
// database.
void TestPlannerReading::initTestCase()
{
    if (testdb::available())
        m_db = testdb::fresh(kDb);
}

void TestPlannerReading::rowsAndNames()
{
    QCOMPARE(rows(1, "row", "rows"), QString("1 row"));
    QCOMPARE(rows(0, "row", "rows"), QString("0 rows"));
    QCOMPARE(rows(1234, "value", "values"), QString("1,234 values"));
    QCOMPARE(rows(1000000, "row", "rows"), QString("1,000,000 rows"));
    // 1,000,000 is still written out, but any count above it collapses into the phrase.
    QCOMPARE(rows(1000001, "row", "rows"), QString("more than a million rows"));

    // The table name and the suffix are joined as they are when the result fits.
    QCOMPARE(constraintName("items", "_qty_check"), QString("items_qty_check"));
    const QString longName(60, 'a');
    // 60 letters plus "_rule1" (6 bytes) make 66 bytes, so the table part is cut to 57 letters: 57
    // + 6 = 63.
    QCOMPARE(constraintName(longName, "_rule1"), QString(57, 'a') + "_rule1");
    // Two-byte letters are dropped whole until the name fits in 63 bytes.
    const QString wide(40, QChar(0x00e9));
    // Each é takes two bytes in UTF-8: 40 of them make 80 bytes, and "_pkey" leaves 58 bytes,
    // which is 29 letters (58 + 5 = 63).
    const QString cut = constraintName(wide, "_pkey");
    QCOMPARE(cut, QString(29, QChar(0x00e9)) + "_pkey");
    QVERIFY(cut.toUtf8().size() <= 63);
    // A character outside the basic plane is never split in half.
    QString emoji;
    for (int i = 0; i < 20; ++i)
        emoji += QString::fromUcs4(U"\U0001F600");
    // Each emoji is four bytes in UTF-8 and two UTF-16 units in a QString; cutting between those
    // units would leave a lone half that encodes as the replacement character these bytes spell.
    // With "_check" taking 6 bytes, at most 14 whole emoji fit (56 + 6 = 62).
    QVERIFY(!constraintName(emoji, "_check").toUtf8().contains("\xef\xbf\xbd"));
    QVERIFY(constraintName(emoji, "_check").toUtf8().size() <= 63);

    QCOMPARE(actionSql("set null"), QString("SET NULL"));
    // Matching is on the lower-case words only: "Cascade" gives an empty result.
    QCOMPARE(actionSql("Cascade"), QString());
}

// Each row pairs a text with whether it is exactly one expression; an empty text counts as one.
void TestPlannerReading::singleExpression_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("single");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("function") << "now()" << true;
    QTest::newRow("cast literal") << "'none'::character varying" << true;
    QTest::newRow("semicolon outside quotes") << "1; DROP TABLE x" << false;
    QTest::newRow("semicolon inside a string") << "'a;b'" << true;
    QTest::newRow("quoted identifier with semicolon") << "\"a;b\" > 0" << true;
    QTest::newRow("doubled quote stays inside") << "'it''s; fine'" << true;
    QTest::newRow("open parenthesis") << "(1 + 2" << false;
    QTest::newRow("close before open") << ")1(" << false;
    QTest::newRow("parenthesis inside a string") << "'(' || 'x'" << true;
    QTest::newRow("dollar quote") << "$$x$$" << true;
    // A dollar sign that opens no quote is rejected, as is a positional parameter.
    QTest::newRow("lone dollar") << "$ 1" << false;
    QTest::newRow("parameter") << "$1" << false;
    QTest::newRow("line comment") << "1 -- x" << false;
    QTest::newRow("block comment") << "1 /* x */" << false;
    QTest::newRow("comment marks inside a string") << "'--/*$'" << true;
    QTest::newRow("unclosed string") << "'abc" << false;
    // Two minus signs apart are two operators, not the start of a comment.
    QTest::newRow("minus minus apart") << "1 - -1" << true;
}

void TestPlannerReading::singleExpression()
{
    QFETCH(QString, text);
    QFETCH(bool, single);
    QCOMPARE(planner::singleExpression(text), single);
}

// Texts that only a reading faithful to PostgreSQL's lexer gets right. Each one accepted is
// also run by the server as one statement, "SELECT (text)", which must succeed.
void TestPlannerReading::expressionsReadAsPostgresReadsThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("single");
    QTest::newRow("escaped quote in an escape string") << R"(E'\'' IS NOT NULL)" << true;
    // Read as PostgreSQL reads it, the escape string holds one quote and ends early, leaving the
    // semicolons and statements outside any string.
    QTest::newRow("escape string hiding a statement end")
        << R"(E'\'' IS NOT NULL) AND (1 = 1); COMMIT; DROP TABLE x; SELECT (1 /*'*/)" << false;
    QTest::newRow("semicolon inside an escape string") << R"(E'\';' <> '')" << true;
    // The doubled backslash is one escaped backslash, so the next quote ends the escape string;
    // the plain string after it keeps its backslash and ends at its own quote.
    QTest::newRow("doubled backslash ends an escape string") << R"(E'a\\' = 'a\')" << true;
    // The last quote is escaped, so the string never closes.
    QTest::newRow("backslash before the end of input") << R"(E'abc\')" << false;
    // A plain string takes backslashes literally, so its second quote ends it.
    QTest::newRow("plain string keeps its backslash") << R"('a\' <> '')" << true;
    QTest::newRow("plain string with backslash then a statement") << R"('a\'); DROP TABLE x; SELECT ('b')" << false;
    // Two quoted strings split by a newline are one literal, so this compares 'ab' with 'ab'.
    QTest::newRow("string continued on the next line") << "'a'\n  'b' = 'ab'" << true;
    // The continued part keeps the escape rules of the first, so its backslash-quote stays inside
    // the string and the DROP is string text.
    QTest::newRow("escape string continued keeps its escapes") << "E'a'\n'\\'); DROP TABLE x; --' <> ''" << true;
    // Here the continued part is plain, so the backslash-quote ends it and the statements stand
    // outside.
    QTest::newRow("plain string continued stays plain") << "'a'\n'\\'); DROP TABLE x; SELECT ('" << false;
    // Only the tag that opened the quote, $q$, closes it; the $$ pairs inside are text.
    QTest::newRow("dollar quote holding another delimiter")
        << "$q$ $$; DROP TABLE x; $$ $q$ <> ''" << true;
    QTest::newRow("dollar quote never closed") << "$a$ x $b$" << false;
    // Dollar tags match case by case: $A$ does not close $a$.
    QTest::newRow("dollar quote closed by its own tag only") << "$a$ ; $A$ ; $a$ <> ''" << true;
    // A tag cannot start with a digit, so this is not a dollar quote at all.
    QTest::newRow("dollar tag starting with a digit") << "$1a$ x $1a$" << false;
    // A dollar sign may follow the first letter of a name without starting a quote.
    QTest::newRow("dollar sign inside a name") << "abs$ > 0" << true;
    // In a U& string a backslash does not escape a quote, so the quote after it closes the string
    // and the statements are outside.
    QTest::newRow("unicode string takes no backslash escape") << R"(U&'\' = '' OR true); DROP TABLE x; SELECT ('1')"
                                                               << false;
    // Both escape forms are used: four hex digits after a backslash, and six after backslash-plus.
    QTest::newRow("unicode string") << R"(U&'d\0061t\+000061' = 'data')" << true;
    QTest::newRow("unicode name with a doubled quote") << R"(U&"a""b" IS NULL)" << true;
    QTest::newRow("quoted name with a doubled quote and a semicolon") << R"("a"";DROP TABLE x;--" IS NULL)" << true;
    QTest::newRow("quoted name never closed") << R"("abc)" << false;
    QTest::newRow("bit, hex and national strings") << "B'101' = B'101' AND X'1F' = X'1f' AND N'x' = 'x'" << true;
    QTest::newRow("prefix letter inside a name") << "'x' = lower('X')" << true;
    QTest::newRow("numbers") << "1.5e3 + .5 - 1e-2 > 0" << true;
    QTest::newRow("letters right after a number") << R"(1e'\'' = '')" << false;
    // Comments nest, so the semicolon sits inside the outer comment; the text is still rejected,
    // as every comment is.
    QTest::newRow("nested block comment") << "1 /* /* */ ; */ = 1" << false;
    // The operator stops where the double minus starts, so the rest of the line is a comment.
    QTest::newRow("comment starting inside an operator") << "1 +-- x\n = 1" << false;
    // A backslash, a vertical tab, or a NUL inside a string each make the text rejected.
    QTest::newRow("backslash outside strings") << R"(1 \! rm -rf ~)" << false;
    QTest::newRow("vertical tab") << "1 \v= 1" << false;
    QTest::newRow("NUL inside a string") << QString("'a") + QChar(0) + "'" << false;
    QTest::newRow("set role") << "true); SET ROLE postgres; SELECT (true" << false;
    QTest::newRow("rollback in a default") << "0; ROLLBACK; DROP TABLE x; SELECT 1" << false;
    QTest::newRow("casts and arrays") << "ARRAY[1, 2]::integer[] = '{1,2}' AND 'x'::text IS NOT NULL" << true;
    // Letters beyond ASCII are read as name characters, in strings and names alike.
    QTest::newRow("letters beyond ASCII") << "'é' = 'é' AND ñ$ IS NULL" << true;
}

// Rejected texts stop at the lexer check; accepted ones are also run on the server when one is
// available.
void TestPlannerReading::expressionsReadAsPostgresReadsThem()
{
    QFETCH(QString, text);
    QFETCH(bool, single);
    QCOMPARE(planner::singleExpression(text), single);
    if (!single || !testdb::available())
        return;
    QString error;
    QVariantList row;
    // The rows that name fields are picked out by these substrings; a new row naming a field needs
    // its name here and a column of that name in the table below.
    const bool names = text.contains("abs$") || text.contains("\"a") || text.contains("U&\"") || text.contains("ñ$");
    const QString sql = "SELECT (" + text + ")";
    // The table is created with IF NOT EXISTS because this slot runs once per data row against the
    // same database.
    if (names) {
        // Names of fields: run against a table that has them.
        QVERIFY(runStatement(m_db, "CREATE TABLE IF NOT EXISTS lexed (\"abs$\" int, \"a\"\";DROP TABLE x;--\" int, "
                                   "\"a\"\"b\" int, \"ñ$\" int)", nullptr, &error));
        // Nothing is inserted into lexed, so the query returns no rows and only its success is
        // checked.
        QVERIFY2(runStatement(m_db, sql + " FROM lexed", &row, &error), qPrintable(error));
    } else {
        QVERIFY2(runStatement(m_db, sql, &row, &error), qPrintable(error));
        // Without FROM, "SELECT (text)" returns exactly one row of one value.
        QCOMPARE(row.size(), 1);
    }
}

// Types the describer knows get friendly words; any other type text is shown unchanged.
void TestPlannerReading::describeType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shown");
    QTest::newRow("varchar with length") << "character varying(50)" << "Short Text (50 characters)";
    QTest::newRow("varchar without length") << "character varying" << "Long Text";
    // Only precision 19 with scale 4 reads as Currency; other numeric sizes read as Decimal with
    // their digits.
    QTest::newRow("currency") << "numeric(19,4)" << "Currency";
    QTest::newRow("decimal") << "numeric(10,2)" << "Decimal (10 digits, 2 after the point)";
    QTest::newRow("bigint") << "bigint" << "Large Number";
    QTest::newRow("timestamp") << "timestamp with time zone" << "Date/Time";
    QTest::newRow("other") << "uuid" << "uuid";
    QTest::newRow("char is not varchar") << "character(3)" << "character(3)";
}

void TestPlannerReading::describeType()
{
    QFETCH(QString, type);
    QFETCH(QString, shown);
    QCOMPARE(planner::describeType(type), shown);
}

// parse is expected to accept wrong or missing values without failing, filling in defaults
// instead.
void TestPlannerReading::parseDefaults()
{
    const Model m = parse(json(R"J({"tables": [
        {"id": "t", "name": " spaced ", "columns": [
          {"id": "c", "name": " c ", "type": "  integer ", "default": " 1 ", "nullable": "no", "generated": null},
          {"id": "d", "autoNumber": true, "check": {"id": "k", "expression": " (d > 0) "}}],
         "primaryKey": ["c", 5], "checks": [{"id": "r"}], "indexes": [{"id": "i", "name": " ix ", "columns": ["c"]}]},
        "not an object"],
      "relationships": [{"id": "r1", "name": " fk ", "from": {"table": "t", "columns": ["c"]}, "onUpdate": 3}]})J"));
    QCOMPARE(m.tables.size(), 2);
    const Table& t = m.tables.first();
    QCOMPARE(t.name, QString(" spaced "));  // names are never trimmed
    QCOMPARE(t.schema, QString());
    // A key entry that is not a string is kept in its place as an empty id, so the key keeps its
    // length.
    QCOMPARE(t.primaryKey, QStringList({"c", ""}));
    const Column& c = t.columns.at(0);
    QCOMPARE(c.name, QString(" c "));
    // Types and defaults are trimmed, unlike names.
    QCOMPARE(c.type, QString("integer"));
    QCOMPARE(c.defaultValue, QString("1"));
    QVERIFY(c.nullable);  // a value of the wrong type reads as missing
    QVERIFY(c.generated);  // presence alone marks a generated column
    QVERIFY(c.generated->isEmpty());
    const Column& d = t.columns.at(1);
    // Flags left out read as false, except nullable, which reads as true.
    QVERIFY(d.autoNumber && !d.identity && !d.unique && !d.indexed && !d.generated && d.nullable);
    QCOMPARE(d.check.expression, QString("(d > 0)"));
    // A rule without an expression reads with an empty one.
    QCOMPARE(t.checks.first().expression, QString());
    // Index names are trimmed, unlike table and field names.
    QCOMPARE(t.indexes.first().name, QString("ix"));
    QVERIFY(!t.indexes.first().unique);
    // The entry that is not an object still becomes a table, with an empty id, so the count stays
    // 2.
    QVERIFY(m.tables.at(1).id.isEmpty());
    const Relationship& r = m.relationships.first();
    // Relationship names are trimmed as well.
    QCOMPARE(r.name, QString("fk"));
    // A number for onUpdate and a missing onDelete both read as no action; a missing "to" reads as
    // empty.
    QCOMPARE(action(r.onUpdate), QString("no action"));
    QCOMPARE(action(r.onDelete), QString("no action"));
    QVERIFY(r.to.table.isEmpty() && r.to.columns.isEmpty());
    // table() returns a pointer into m.tables for a known id and a null pointer otherwise.
    QCOMPARE(m.table("t"), &m.tables.first());
    QVERIFY(!m.table("x"));
}

// A design of thousands of tables is read in parts at once: every table must still come out
// where it stands, read as it is, and a draft's unchanged tables must take over the records
// read before, in every part.
void TestPlannerReading::largeDesignsReadAlike()
{
    // 2100 tables are enough for the reader to split the work into several parts; each table has
    // an id column and one text column.
    QJsonArray tables;
    for (int i = 0; i < 2100; ++i)
        tables.append(QJsonObject{{"id", QString::number(i)}, {"schema", "public"}, {"name", QStringLiteral("t%1").arg(i)},
                                  {"columns", QJsonArray{QJsonObject{{"id", QStringLiteral("%1.1").arg(i)}, {"name", "id"},
                                                                     {"type", "integer"}},
                                                         QJsonObject{{"id", QStringLiteral("%1.2").arg(i)},
                                                                     {"name", QStringLiteral("c%1").arg(i)}, {"type", "text"}}}}});
    const QJsonObject current{{"tables", tables}, {"relationships", QJsonArray()}};
    const Model was = parse(current);
    QCOMPARE(was.tables.size(), tables.size());
    // Each table read on its own must match the one read in bulk at the same position, and looking
    // its id up must give that exact element.
    for (int i = 0; i < tables.size(); ++i) {
        const Table alone = readTable(tables.at(i).toObject());
        QCOMPARE(was.tables.at(i).name, alone.name);
        QCOMPARE(was.tables.at(i).columns.at(1).name, alone.columns.at(1).name);
        QCOMPARE(was.table(alone.id), &was.tables.at(i));
    }

    // One change falls early and one late, so they land in different parts of the read.
    QJsonObject draft = set(current, "tables/3/name", "first");
    draft = set(draft, "tables/2050/columns/1/name", "second");
    const Model now = parse(draft, current, was);
    QCOMPARE(now.tables.size(), tables.size());
    for (int i = 0; i < tables.size(); ++i) {
        const bool changed = i == 3 || i == 2050;
        // Comparing the columns' data pointers shows whether a table reused the storage read
        // before; a changed table gets its own, even when, as table 3, only its name changed.
        QCOMPARE(now.tables.at(i).columns.constData() == was.tables.at(i).columns.constData(), !changed);
    }
    QCOMPARE(now.tables.at(3).name, QString("first"));
    QCOMPARE(now.tables.at(2050).columns.at(1).name, QString("second"));
    // The neighbour of a changed table is still taken over with its old name.
    QCOMPARE(now.tables.at(2049).name, QString("t2049"));
}

void TestPlannerReading::typeLookupFollowsServerVersion()
{
    // 170000 is at the version where to_regtypemod exists, so the query asks the server for the
    // modifier and binds the text whole.
    const TypeLookup v17 = typeLookup("numeric ( 10, 2 )", 170000);
    QVERIFY(v17.sql.contains("to_regtypemod"));
    QCOMPARE(v17.bound, QString("numeric ( 10, 2 )"));
    QVERIFY(v17.modifier.isEmpty());

    // Any older or unreadable version binds only the text before the parenthesis and carries the
    // modifier separately, with its blanks removed: "numeric ( 10, 2 )" gives "numeric " and
    // "(10,2)".
    for (int version : {160004, 1}) {  // 1: the version could not be read
        const TypeLookup old = typeLookup("numeric ( 10, 2 )", version);
        QVERIFY(!old.sql.contains("to_regtypemod"));
        QVERIFY(old.sql.contains("NULL"));
        QCOMPARE(old.bound, QString("numeric "));
        QCOMPARE(old.modifier, QString("(10,2)"));
    }
    // The modifier goes right after the base name, before any array brackets and before "with time
    // zone".
    QCOMPARE(withModifier("character varying", "(20)"), QString("character varying(20)"));
    QCOMPARE(withModifier("character varying[]", "(20)"), QString("character varying(20)[]"));
    QCOMPARE(withModifier("timestamp with time zone", "(3)"), QString("timestamp(3) with time zone"));
    QCOMPARE(withModifier("text", ""), QString("text"));
}

// An empty expectation means the server could not resolve the text to a type.
void TestPlannerReading::canonicalType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("varchar") << "varchar" << "character varying";
    QTest::newRow("varchar with blanks in its length") << "varchar ( 20 )" << "character varying(20)";
    QTest::newRow("numeric with a blank") << "numeric(10, 2)" << "numeric(10,2)";
    QTest::newRow("int4") << "int4" << "integer";
    QTest::newRow("array") << "text[]" << "text[]";
    QTest::newRow("array with length") << "varchar(20)[]" << "character varying(20)[]";
    QTest::newRow("timestamp with precision") << "timestamp(3) with time zone" << "timestamp(3) with time zone";
    QTest::newRow("timestamptz") << "timestamptz" << "timestamp with time zone";
    // serial is rejected because it is not a type of its own.
    QTest::newRow("serial is no type") << "serial" << "";
    QTest::newRow("unknown") << "nosuchtype" << "";
    QTest::newRow("statement") << "integer; DROP TABLE x" << "";
    // The text is 121 characters long and is expected to be rejected for its length.
    QTest::newRow("too long") << "a" + QString(120, 'b') << "";
    QTest::newRow("empty") << "" << "";
}

void TestPlannerReading::canonicalType()
{
    QUARN_REQUIRE_DB();
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    // Results are keyed by the text asked; a text with no answer is missing, so value() gives an
    // empty string.
    QCOMPARE(resolveTypes(m_db, {text}).value(text), canonical);
    if (!canonical.isEmpty()) {
        // The answer is a type the server itself accepts.
        QSqlQuery q(m_db);
        // Casting NULL to the answer proves the server accepts it as a type name.
        QVERIFY2(q.exec("SELECT NULL::" + canonical), qPrintable(q.lastError().text()));
    }
}

// The draft's types are asked in one query; a text the server cannot read must not take
// the others down with it.
void TestPlannerReading::canonicalTypesAskedTogether()
{
    QUARN_REQUIRE_DB();
    // The list holds a duplicate and texts the server cannot read; the expected hash has one key
    // for each text that resolved and no key at all for the others.
    const QStringList texts{"varchar ( 20 )", "int4", "nosuchtype", "a\"b", "text[]", "serial", "int4"};
    const QHash<QString, QString> expected{
        {"varchar ( 20 )", "character varying(20)"}, {"int4", "integer"}, {"text[]", "text[]"}};
    QCOMPARE(resolveTypes(m_db, texts), expected);
}

// Each row gives the current design, a draft and the first error expected; an empty error means
// the draft is accepted.
void TestPlannerReading::validation_data()
{
    QTest::addColumn<QJsonObject>("current");
    QTest::addColumn<QJsonObject>("draft");
    QTest::addColumn<QString>("error");
    const QJsonObject cur = shop();
    const QJsonObject items = designedit::at(cur, "tables/0").toObject();
    const QJsonObject name = designedit::at(items, "columns/1").toObject();
    // Every row but the last two starts from the same current document, the shop fixture.
    auto row = [&](const char* what, const QJsonObject& draft, const QString& error) {
        QTest::newRow(what) << cur << draft << error;
    };

    row("unchanged", cur, "");
    // Appending items again repeats its id 1.
    row("table twice", withTable(cur, items), "The design names a table twice.");
    // Id 99 is not in the current design, so the draft refers to a table that is gone.
    row("stale table", set(cur, "tables/0/id", "99"),
        "The table items is no longer in the database. Reload to see it as it is now.");
    row("table without a name", set(cur, "tables/0/name", ""), "A table needs a name.");
    row("table name ends with a blank", withTable(cur, newTable("public", "extra ")),
        "The name “extra ” starts or ends with a space.");
    // The limit is 63 bytes; 32 two-byte letters make 64 and are rejected as well.
    row("63 bytes", set(cur, "tables/0/name", QString(63, 'n')), "");
    row("64 bytes", set(cur, "tables/0/name", QString(64, 'n')),
        "The name “" + QString(64, 'n') + "” is too long: PostgreSQL allows 63 bytes.");
    row("32 two-byte letters", set(cur, "tables/0/name", QString(32, QChar(0x00e9))),
        "The name “" + QString(32, QChar(0x00e9)) + "” is too long: PostgreSQL allows 63 bytes.");
    row("NUL in a name", set(cur, "tables/0/name", QString("a") + QChar(0) + "b"),
        "A table has a name PostgreSQL cannot store.");
    row("moved to another schema", set(cur, "tables/0/schema", "other"),
        "Moving a table to another schema is not supported yet.");
    // Accepted even though the catalog handed to the planner in validation() lists only public.
    row("new table in a missing schema", withTable(cur, newTable("nowhere", "x")), "");
    row("new table in a schema with too long a name", withTable(cur, newTable(QString(64, 's'), "x")),
        "The name “" + QString(64, 's') + "” is too long: PostgreSQL allows 63 bytes.");
    row("two tables with one name", set(cur, "tables/1/name", "items"), "Two tables are called items.");
    // Names that differ only in case count as different names.
    row("names differ in case only", withTable(withTable(cur, newTable("public", "A")), newTable("public", "a")), "");
    row("no fields", set(cur, "tables/0/columns", QJsonArray()), "The table items needs at least one field.");
    row("field twice", set(cur, "tables/0/columns/+", name), "The design names a field twice.");
    // Id 1.9 is not a field of items in the current design.
    row("stale field", set(cur, "tables/0/columns/1/id", "1.9"),
        "The field name is no longer in items. Reload to see the database as it is now.");
    // A new table may not reuse id 1.2, which belongs to a field of items.
    row("field of a new table with an old id", withTable(cur, set(newTable("public", "x"), "columns/0/id", "1.2")),
        "The field a is no longer in x. Reload to see the database as it is now.");
    row("field without a name", set(cur, "tables/0/columns/1/name", ""), "A field in items needs a name.");
    row("two fields with one name", set(cur, "tables/0/columns/2/name", "name"), "items has two fields called name.");
    // Column 3 is total, the calculated field.
    row("calculated field changes type", set(cur, "tables/0/columns/3/type", "bigint"),
        "total in items is calculated by PostgreSQL; its type cannot be changed here.");
    row("key names a missing field", set(cur, "tables/0/primaryKey/+", "1.9"),
        "The primary key of items names a field that is not there.");
    row("default with a statement", set(cur, "tables/0/columns/2/default", "0; DROP TABLE orders"),
        "The default value of qty in items is not a single value or expression.");
    row("default with a semicolon in a string", set(cur, "tables/0/columns/1/default", "'a;b'"), "");
    row("unchanged default is not checked again", cur, "");  // its stored default holds a dollar sign
    // Each rule that changed, or is new, is checked as one expression: an open parenthesis or a
    // comment fails.
    row("column rule unbalanced", set(cur, "tables/0/columns/2/check/expression", "(qty > 0"),
        "The validation rule of qty in items is not a single expression.");
    row("new column rule with a comment", set(cur, "tables/0/columns/1/check", QJsonObject{{"id", "new-k1"}, {"expression", "x -- y"}}),
        "The validation rule of name in items is not a single expression.");
    // A table rule that is blank fails the same way as one holding a statement.
    row("table rule empty", set(cur, "tables/0/checks/0/expression", " "),
        "A validation rule of items is empty or not a single expression.");
    row("changed table rule with a statement", set(cur, "tables/0/checks/0/expression", "true); DROP TABLE orders; --"),
        "A validation rule of items is empty or not a single expression.");
    row("stale table rule", set(cur, "tables/0/checks/0/id", "77"),
        "A validation rule of items is no longer in the database. Reload to see it as it is now.");
    row("table rule name with a blank", set(cur, "tables/0/checks/0/name", "few "),
        "The name “few ” starts or ends with a space.");
    // 1.9 is no field of items, so the new index is taken to use a field being deleted.
    row("new index on a deleted field", set(cur, "tables/0/indexes/+", QJsonObject{{"id", "new-i1"}, {"columns", QJsonArray{"1.9"}}}),
        "An index of items uses a field that is being deleted.");
    row("new index without fields", set(cur, "tables/0/indexes/+", QJsonObject{{"id", "new-i1"}, {"definition", "CREATE INDEX ON x (lower(a))"}}),
        "A new index of items needs at least one field.");
    row("index name too long", set(cur, "tables/0/indexes/0/name", QString(64, 'i')),
        "The name “" + QString(64, 'i') + "” is too long: PostgreSQL allows 63 bytes.");
    row("stale index", set(cur, "tables/0/indexes/0/id", "66"),
        "An index of items is no longer in the database. Reload to see it as it is now.");
    row("relationship twice", set(cur, "relationships/+", designedit::at(cur, "relationships/0")), "The design names a relationship twice.");
    row("stale relationship", set(cur, "relationships/0/id", "55"),
        "A relationship is no longer in the database. Reload to see it as it is now.");
    // Removing items leaves relationship 5 pointing at a table that is no longer in the draft.
    row("relationship to a deleted table", set(cur, "tables/0", QJsonValue::Undefined),
        "A relationship points at a table that is being deleted.");
    row("relationship without fields", set(cur, "relationships/0/to/columns", QJsonArray()),
        "The relationship between items and orders needs matching fields on both sides.");
    row("relationship on a deleted field", set(cur, "relationships/0/from/columns/0", "2.9"),
        "The relationship between items and orders uses a field that is being deleted.");
    // qty is neither the key nor marked unique, so pointing at it fails; the next row marks it
    // unique and passes.
    row("relationship not to the key", set(cur, "relationships/0/to/columns/0", "1.3"),
        "The relationship between items and orders must point at the primary key of items, "
        "or at a field of items with no duplicates.");
    row("relationship to a no-duplicates field",
        set(set(cur, "relationships/0/to/columns/0", "1.3"), "tables/0/columns/2/unique", true), "");
    row("unknown action", set(cur, "relationships/0/onDelete", "explode"),
        "Unknown rule in the relationship between items and orders.");
    row("relationship name with a blank", set(cur, "relationships/0/name", QString(" fk")), "");  // readers trim it
    row("relationship name too long", set(cur, "relationships/0/name", QString(70, 'r')),
        "The name “" + QString(70, 'r') + "” is too long: PostgreSQL allows 63 bytes.");
    // A type is checked against the types the catalog answers; serial is not among them.
    row("not a type", set(cur, "tables/0/columns/2/type", "serial"), "qty in items: “serial” is not a PostgreSQL type.");
    row("AutoNumber on text", set(cur, "tables/0/columns/1/autoNumber", true),
        "name in items: an AutoNumber is a whole number (integer or bigint).");
    // int2 resolves to smallint in the catalog and is accepted for an AutoNumber.
    row("AutoNumber on smallint", set(set(cur, "tables/0/columns/2/autoNumber", true), "tables/0/columns/2/type", "int2"), "");
    // Two faults are in this draft; the duplicate table name is the one reported.
    row("first failure wins", set(set(cur, "relationships/0/onDelete", "explode"), "tables/1/name", "items"),
        "Two tables are called items.");

    // A stored type is taken as the database printed it, even when it would not pass as typed.
    const QJsonObject oddType = set(cur, "tables/1/columns/1/type", "\"weird type\"!");
    QTest::newRow("unchanged type is not looked up") << oddType << oddType << "";

    // A composite key may be pointed at in any order.
    QJsonObject pair = set(set(cur, "tables/0/primaryKey/+", "1.3"), "relationships/0/to/columns", QJsonArray{"1.3", "1.1"});
    pair = set(pair, "relationships/0/from/columns/+", "2.1");
    QTest::newRow("composite key in another order") << cur << pair << "";
}

// Planning asks the server nothing: what it would answer is handed in, so judging a draft
// needs no database.
void TestPlannerReading::validation()
{
    QFETCH(QJsonObject, current);
    QFETCH(QJsonObject, draft);
    QFETCH(QString, error);
    Catalog server;
    server.types = {{"integer", "integer"}, {"bigint", "bigint"}, {"int2", "smallint"}, {"text", "text"},
                    {"character varying(20)", "character varying(20)"}};
    server.schemas = {"public"};
    const Model was = parse(current);
    // The draft is read against the current design so unchanged tables reuse what was read; no
    // server handle is passed.
    const Plan p = planWith(was, parse(draft, current, was), server, nullptr);
    QCOMPARE(p.error, error);
    // A rejected draft must come back with no steps and no warnings.
    if (!error.isEmpty()) {
        QVERIFY(p.steps.isEmpty());
        QVERIFY(p.warnings.isEmpty());
    }
}

// The field name holds double quotes, which are doubled inside the quoted name.
void TestPlannerReading::columnDefinitions_data()
{
    QTest::addColumn<QJsonObject>("column");
    QTest::addColumn<bool>("script");
    QTest::addColumn<QString>("definition");
    const QJsonObject plain{{"id", "c"}, {"name", "Qty \"x\""}, {"type", "integer"}};
    QTest::newRow("plain") << plain << false << "\"Qty \"\"x\"\"\" integer";
    QTest::newRow("required with a default")
        << set(set(plain, "nullable", false), "default", "0") << false << "\"Qty \"\"x\"\"\" integer NOT NULL DEFAULT 0";
    // Id k is the table's key in columnDefinitions, so NOT NULL is left out for it.
    QTest::newRow("key field is required without saying so")
        << set(set(plain, "id", "k"), "nullable", false) << false << "\"Qty \"\"x\"\"\" integer";
    // An identity column is written without the default and the NOT NULL it was given.
    QTest::newRow("AutoNumber takes no default and no NOT NULL")
        << set(set(set(plain, "autoNumber", true), "default", "5"), "nullable", false) << false
        << "\"Qty \"\"x\"\"\" integer GENERATED BY DEFAULT AS IDENTITY";
    const QJsonObject generated = set(set(plain, "generated", "(a * 2)"), "nullable", false);
    // In a script the generated expression is wrapped in another pair of parentheses and stored;
    // in a plan it is left out and NOT NULL kept.
    QTest::newRow("calculated field in a script") << generated << true
                                                  << "\"Qty \"\"x\"\"\" integer GENERATED ALWAYS AS ((a * 2)) STORED";
    QTest::newRow("calculated field in a plan") << generated << false << "\"Qty \"\"x\"\"\" integer NOT NULL";
}

void TestPlannerReading::columnDefinitions()
{
    QFETCH(QJsonObject, column);
    QFETCH(bool, script);
    QFETCH(QString, definition);
    // The column is placed in one table whose key is "k", so the key row above takes effect.
    const QJsonObject doc{{"tables", QJsonArray{QJsonObject{{"id", "t"}, {"primaryKey", QJsonArray{"k"}},
                                                            {"columns", QJsonArray{column}}}}}};
    const Model m = parse(doc);
    Plan plan;
    // An empty catalog is enough here, as no type is looked up.
    const Catalog catalog;
    // The builder writes into this plan and takes the script flag from the row.
    Builder builder(catalog, plan, script);
    QCOMPARE(builder.columnDef(m.tables.first(), m.tables.first().columns.first()), definition);
}

QTEST_GUILESS_MAIN(TestPlannerReading)
#include "tst_reading.moc"
