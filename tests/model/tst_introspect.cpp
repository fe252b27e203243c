/*
 * Runs introspect against a PostgreSQL database built from a fixture and checks the document it
 * returns. initTestCase introspects once and keeps three things: the raw document, a copy with
 * every id reference turned into a name by Readable, and the references Readable could not
 * resolve. Most tests read from these. members picks single values by path from the named copy,
 * ids compares raw ids with catalog oids, and wholeDocumentAsKept compares the whole document,
 * with every id replaced by a name through withNames, to a kept JSON fixture. Other tests build
 * their own fresh databases: quoted index names, an empty database and a lost connection. One test
 * checks that the planner gives the same plan from introspection's records as from the document.
 */
#include "DesignPaths.h"
#include "TestDb.h"
#include "model/Introspect.h"
#include "model/planner/Diff.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace designpaths;
using quarn::model::introspect;

namespace {

// The document with every id reference (key columns, rule and index columns, relationship
// sides) replaced by the name it points at, so expectations can be written in names.
// References that point at nothing are collected in `dangling`.
struct Readable {
    // Maps a table id to its tableKey and a column id to its bare column name. Constraint, index
    // and relationship ids are not entered.
    QHash<QString, QString> names;
    // Ids met in reference positions that are missing from names, in document order and with
    // repeats.
    QStringList dangling;

    // A single string is looked up, and an unknown id is kept as it stands and recorded. Anything
    // else is read as an array of ids, for example primaryKey ["1.1"] becomes ["id"].
    QJsonValue namesOf(const QJsonValue& value)
    {
        if (value.isString()) {
            const QString id = value.toString();
            if (!names.contains(id))
                dangling << id;
            return names.value(id, id);
        }
        QJsonArray out;
        for (const QJsonValue& id : value.toArray())
            out.append(namesOf(id));
        return out;
    }

    // Walks the whole tree and rewrites only reference members. The id members themselves are left
    // raw, which is why ids can read raw ids from either copy.
    QJsonValue convert(const QJsonValue& value)
    {
        if (value.isArray()) {
            QJsonArray out;
            for (const QJsonValue& item : value.toArray())
                out.append(convert(item));
            return out;
        }
        if (!value.isObject())
            return value;
        QJsonObject out = value.toObject();
        for (auto it = out.begin(); it != out.end(); ++it) {
            const QJsonArray items = it.value().toArray();
            // A table's columns member holds column objects and is walked, while a rule's or
            // index's columns holds ids and is renamed. An empty list is treated as ids, which
            // changes nothing. The table member of a relationship side is a single id string.
            const bool idList = (it.key() == "columns" && (items.isEmpty() || !items.first().isObject()))
                || it.key() == "primaryKey" || it.key() == "table";
            it.value() = idList ? namesOf(it.value()) : convert(it.value());
        }
        return out;
    }

    // Every table and column is entered before convert runs, so a relationship pointing at a table
    // listed later still resolves.
    QJsonObject operator()(const QJsonObject& document)
    {
        for (const QJsonValue& t : document.value("tables").toArray()) {
            names.insert(t["id"].toString(), tableKey(t.toObject()));
            for (const QJsonValue& c : t["columns"].toArray())
                names.insert(c["id"].toString(), c["name"].toString());
        }
        return convert(document).toObject();
    }
};

// The document with every object number (ids and the references to them) replaced by the
// object's name: a table by "schema.name", a column by "schema.name.column", and a constraint
// or index by "schema.name/its name" with the table it belongs to. What is left is the same
// in every database made from the same fixture.
QJsonValue withNames(const QJsonValue& value, const QHash<QString, QString>& names)
{
    // Any string anywhere in the tree that matches a known id is replaced, whether or not its
    // member is an id.
    if (value.isString())
        return names.value(value.toString(), value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(withNames(item, names));
        return out;
    }
    QJsonObject out = value.toObject();
    for (auto it = out.begin(); it != out.end(); ++it)
        it.value() = withNames(it.value(), names);
    return out;
}

// Builds the id-to-name map for the whole document. For example, table id "16384" with schema
// public and name customers becomes "public.customers", and column "16384.3" named email becomes
// "public.customers.email".
QJsonObject withNames(const QJsonObject& document)
{
    QHash<QString, QString> names;
    for (const QJsonValue& t : document.value("tables").toArray()) {
        const QString key = tableKey(t.toObject());
        names.insert(t["id"].toString(), key);
        for (const QJsonValue& c : t["columns"].toArray()) {
            names.insert(c["id"].toString(), key + "." + c["name"].toString());
            // A column that carries a single-column check keeps that check's id inside the column,
            // so it is named here, beside the table's own lists.
            if (c.toObject().contains("check"))
                names.insert(c["check"]["id"].toString(), key + "/" + c["check"]["name"].toString());
        }
        for (const char* kind : {"uniques", "checks", "indexes"})
            for (const QJsonValue& item : t[kind].toArray())
                names.insert(item["id"].toString(), key + "/" + item["name"].toString());
    }
    // Names a relationship by its source table's key. That key is in names only because all tables
    // were entered first; a missing one gives an empty key and a name starting with "/".
    for (const QJsonValue& r : document.value("relationships").toArray())
        names.insert(r["id"].toString(), names.value(r["from"]["table"].toString()) + "/" + r["name"].toString());
    return withNames(document, names).toObject();
}

} // namespace

class TestIntrospect : public QObject {
    Q_OBJECT
    QSqlDatabase m_db;
    // The document exactly as introspect returned it, with catalog oids as ids.
    QJsonObject m_document;
    // m_document with references turned into names by Readable; members reads its paths from this
    // copy.
    QJsonObject m_readable;
    // References Readable could not resolve while building m_readable.
    QStringList m_dangling;

private slots:
    void initTestCase();
    void members_data();
    void members();
    void ids_data();
    void ids();
    void tablesInOrderWithoutPartitionsOrTemporaryTables();
    void everyReferenceNamesAnObject();
    void wholeDocumentAsKept();
    void quotedNamesBeforeTheKeyList();
    void recordsPlanAsTheDocumentDoes();
    void emptyDatabase();
    void failedQueryGivesEmptyResultAndError_data();
    void failedQueryGivesEmptyResultAndError();
};

void TestIntrospect::initTestCase()
{
    // The temporary table is created so that the table-list test can check it is left out.
    QUARN_REQUIRE_DB();
    m_db = testdb::fresh("tst_model_introspect");
    QVERIFY(testdb::run(m_db, fixture("every_label_and_fold.sql")));
    QVERIFY(testdb::run(m_db, "CREATE TEMP TABLE scratch (x integer)"));
    QString error;
    // Introspection runs once here, and every row of the data-driven tests reads from the result.
    m_document = introspect(m_db, &error);
    QVERIFY2(!m_document.isEmpty(), qPrintable(error));
    Readable readable;
    m_readable = readable(m_document);
    m_dangling = readable.dangling;
}

void TestIntrospect::members_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // compact JSON, or "absent"
    // The path doubles as the row name, so a failing row shows which value differed.
    const auto row = [](const char* path, const char* expected) {
        QTest::newRow(path) << QString(path) << QString(expected);
    };

    // Table members and key
    row("public.customers/comment", R"j("People who buy")j");
    row("public.customers/primaryKey", R"j(["id"])j");
    row("public.customers/primaryKeyName", R"j("customers_pk")j");
    row("public.counters/comment", R"j("")j");
    row("public.nokey/primaryKey", "[]");
    row("public.nokey/primaryKeyName", "absent");
    row("public.nokey/uniques", "[]");
    row("public.nokey/checks", "[]");
    row("public.nokey/indexes", "[]");

    // Serial and identity columns of each kind
    row("public.customers/columns/id/type", R"j("integer")j");
    // Serial, smallint serial, bigserial and both identity forms each get a row. Identity columns
    // have no default member, while serials keep their nextval default.
    row("public.customers/columns/id/accessType", R"j("AutoNumber")j");
    row("public.customers/columns/id/autoNumber", "true");
    row("public.customers/columns/id/identity", "false");
    row("public.customers/columns/id/nullable", "false");
    row("public.customers/columns/id/default", R"j("nextval('customers_id_seq'::regclass)")j");
    row("public.counters/columns/small_serial/accessType", R"j("AutoNumber")j");
    row("public.counters/columns/small_serial/type", R"j("smallint")j");
    row("public.counters/columns/big_serial/accessType", R"j("AutoNumber (large)")j");
    row("public.counters/columns/big_serial/identity", "false");
    row("public.counters/columns/big_serial/default", R"j("nextval('counters_big_serial_seq'::regclass)")j");
    row("public.counters/columns/always_id/autoNumber", "true");
    row("public.counters/columns/always_id/identity", "true");
    row("public.counters/columns/always_id/default", "absent");
    row("public.counters/columns/always_id/accessType", R"j("AutoNumber")j");
    row("public.counters/columns/default_id/identity", "true");
    row("public.counters/columns/default_id/default", "absent");
    row("public.counters/columns/default_id/accessType", R"j("AutoNumber (large)")j");
    row("public.counters/columns/plain/autoNumber", "false");
    row("public.counters/columns/plain/identity", "false");
    row("public.counters/columns/plain/accessType", R"j("Number")j");
    row("public.counters/columns/plain/nullable", "true");
    // autoNumber and accessType are set independently: ticket counts as an auto number yet is
    // labelled Decimal.
    row("public.customers/columns/ticket/autoNumber", "true");
    row("public.customers/columns/ticket/accessType", R"j("Decimal")j");

    // Types, sizes and labels
    row("public.customers/columns/code/type", R"j("character(1)")j");
    row("public.customers/columns/code/baseType", R"j("character")j");
    row("public.customers/columns/code/length", "1");
    row("public.customers/columns/code/accessType", R"j("character")j");
    row("public.customers/columns/name/type", R"j("character varying(50)")j");
    row("public.customers/columns/name/baseType", R"j("character varying")j");
    row("public.customers/columns/name/length", "50");
    row("public.customers/columns/name/accessType", R"j("Short Text")j");
    // A varchar without a length has no length member and is labelled Long Text, unlike name's
    // varchar(50), which is Short Text.
    row("public.customers/columns/notes/type", R"j("character varying")j");
    row("public.customers/columns/notes/length", "absent");
    row("public.customers/columns/notes/accessType", R"j("Long Text")j");
    row("public.customers/columns/body/accessType", R"j("Long Text")j");
    row("public.customers/columns/balance/type", R"j("numeric(19,4)")j");
    row("public.customers/columns/balance/precision", "19");
    row("public.customers/columns/balance/scale", "4");
    row("public.customers/columns/balance/accessType", R"j("Currency")j");
    row("public.customers/columns/whole/precision", "10");
    row("public.customers/columns/whole/scale", "0");
    row("public.customers/columns/whole/accessType", R"j("Decimal")j");
    // A numeric without precision omits both precision and scale rather than writing zeros.
    row("public.customers/columns/loose/precision", "absent");
    row("public.customers/columns/loose/scale", "absent");
    row("public.customers/columns/loose/accessType", R"j("Decimal")j");
    row("public.customers/columns/ratio/accessType", R"j("Number (decimal)")j");
    row("public.customers/columns/small/accessType", R"j("Number (decimal)")j");
    row("public.customers/columns/cash/accessType", R"j("Currency")j");
    row("public.customers/columns/seen/accessType", R"j("Date/Time")j");
    row("public.customers/columns/stamped/accessType", R"j("Date/Time")j");
    row("public.customers/columns/stamped/default", R"j("now()")j");
    row("public.customers/columns/born/accessType", R"j("Date")j");
    row("public.customers/columns/active/accessType", R"j("Yes/No")j");
    row("public.customers/columns/active/default", R"j("true")j");
    row("public.customers/columns/photo/accessType", R"j("Attachment (bytes)")j");
    row("public.customers/columns/guid/accessType", R"j("uuid")j");
    row("public.customers/columns/qty/accessType", R"j("Number")j");
    row("public.customers/columns/big/accessType", R"j("Large Number")j");
    row("public.customers/columns/name/comment", R"j("Full name")j");
    row("public.customers/columns/body/comment", R"j("")j");

    // Stored generated column
    row("public.customers/columns/doubled/generated", R"j("(balance * (2)::numeric)")j");
    row("public.customers/columns/doubled/default", "absent");

    // Uniques: the first single-column constraint is carried, all stay listed
    row("public.customers/columns/email/unique", "true");
    row("public.customers/columns/email/uniqueName", R"j("customers_email_first")j");
    // code is only in a composite unique, so no unique is carried on the column.
    row("public.customers/columns/code/unique", "absent");
    row("public.customers/columns/code/uniqueName", "absent");
    row("public.customers/uniques/*name",
        R"j(["customers_email_first","customers_code_name","customers_email_second"])j");
    // The composite unique lists its columns in constraint order, and the second email unique
    // stays listed with its one column.
    row("public.customers/uniques/customers_code_name/columns", R"j(["code","name"])j");
    row("public.customers/uniques/customers_email_second/columns", R"j(["email"])j");

    // Rules: the first single-column check is carried, the rest stay on the table
    row("public.customers/columns/qty/check/name", R"j("customers_qty_low")j");
    row("public.customers/columns/qty/check/expression", R"j("(qty > 0)")j");
    row("public.customers/columns/qty/check/definition", R"j("CHECK ((qty > 0))")j");
    row("public.customers/columns/qty/check/text", R"j("Order at least one.")j");
    row("public.customers/columns/qty/check/columns", R"j(["qty"])j");
    // NOT VALID stays in the definition but not in the expression.
    row("public.customers/columns/ratio/check/definition",
        R"j("CHECK ((ratio > (0)::double precision)) NOT VALID")j");
    row("public.customers/columns/ratio/check/expression", R"j("(ratio > (0)::double precision)")j");
    // whole is only in a two-column check, so no check is carried on the column.
    row("public.customers/columns/whole/check", "absent");
    // Unlike uniques, the carried check customers_qty_low is not repeated in the table's list.
    row("public.customers/checks/*name", R"j(["customers_qty_high","customers_whole_below_balance"])j");
    row("public.customers/checks/customers_qty_high/columns", R"j(["qty"])j");
    row("public.customers/checks/customers_qty_high/text", R"j("")j");
    row("public.customers/checks/customers_whole_below_balance/columns", R"j(["whole","balance"])j");
    row("public.customers/checks/customers_whole_below_balance/expression", R"j("(whole < balance)")j");

    // Indexes: the first plain single-column index is carried, every other one is listed
    row("public.customers/columns/name/indexed", "true");
    row("public.customers/columns/name/indexName", R"j("customers_name_idx")j");
    row("public.customers/columns/seen/indexed", "absent");
    row("public.customers/columns/guid/indexed", "absent");
    row("public.customers/columns/big/indexed", "absent");
    row("public.customers/columns/born/indexed", "absent");
    // email is covered only by its unique constraints' indexes, which are not reported as indexes
    // here.
    row("public.customers/columns/email/indexed", "absent");
    row("public.customers/indexes/*name",
        R"j(["customers_name_again","customers_name_lower","customers_active_only",)j"
        R"j("customers_guid_hash","customers_big_unique","customers_born_body"])j");
    row("public.customers/indexes/customers_name_again/columns", R"j(["name"])j");
    // A second plain index on name is listed, because only the first one is carried on the column.
    row("public.customers/indexes/customers_name_again/unique", "false");
    // An expression index gives an empty column list, and its full definition keeps what the
    // columns cannot say.
    row("public.customers/indexes/customers_name_lower/columns", "[]");
    row("public.customers/indexes/customers_name_lower/definition",
        R"j("CREATE INDEX customers_name_lower ON public.customers USING btree (lower((name)::text))")j");
    row("public.customers/indexes/customers_active_only/columns", "[]");
    row("public.customers/indexes/customers_guid_hash/columns", "[]");
    // big's only index is unique, so it is listed with unique true instead of being carried on the
    // column.
    row("public.customers/indexes/customers_big_unique/columns", R"j(["big"])j");
    row("public.customers/indexes/customers_big_unique/unique", "true");
    row("public.customers/indexes/customers_born_body/columns", R"j(["born","body"])j");

    // Partitioned table: its own columns, key and index; partitions are not tables
    row("public.sales/columns/*name", R"j(["id","sold","amount"])j");
    // The partitioned parent's key includes the partition column sold.
    row("public.sales/primaryKey", R"j(["id","sold"])j");
    row("public.sales/columns/amount/indexName", R"j("sales_amount_idx")j");
    // Its one index is carried on amount, which leaves the list empty.
    row("public.sales/indexes", "[]");

    // Quoting of names and texts
    row("public.Order \"Lines\" \\ ü/comment", R"j("Line one\nline\ttwo \"quoted\" \\ back\u0001")j");
    row("public.Order \"Lines\" \\ ü/columns/*name", R"j(["Größe ✓"])j");
    row("public.Order \"Lines\" \\ ü/columns/Größe ✓/check/expression", R"j("(\"Größe ✓\" > 0)")j");
    row("public.Order \"Lines\" \\ ü/columns/Größe ✓/check/name", R"j("Größe > 0")j");

    // Other schemas
    row("archive.regions/primaryKey", R"j(["code"])j");
    row("archive.regions/primaryKeyName", R"j("regions_pkey")j");
    row("archive.regions/columns/code/length", "10");
    row("public_old.orders/comment", R"j("Old orders")j");
    row("public_old.orders/columns/id/accessType", R"j("AutoNumber (large)")j");

    // Relationships: across schemas, composite, with their actions; none to a partition
    row("relationships/*name", R"j(["orders_customer_fkey","orders_region_fkey","orders_sale_fkey"])j");
    // Relationship sides are shown with table keys and column names, because Readable renamed
    // them.
    row("relationships/orders_customer_fkey/from", R"j({"columns":["customer"],"table":"public_old.orders"})j");
    row("relationships/orders_customer_fkey/to", R"j({"columns":["id"],"table":"public.customers"})j");
    row("relationships/orders_customer_fkey/onDelete", R"j("set null")j");
    row("relationships/orders_customer_fkey/onUpdate", R"j("no action")j");
    row("relationships/orders_region_fkey/to", R"j({"columns":["code"],"table":"archive.regions"})j");
    row("relationships/orders_region_fkey/onUpdate", R"j("cascade")j");
    row("relationships/orders_region_fkey/onDelete", R"j("restrict")j");
    // A composite relationship keeps its columns paired in order on both sides.
    row("relationships/orders_sale_fkey/from", R"j({"columns":["sale_id","sale_day"],"table":"public_old.orders"})j");
    row("relationships/orders_sale_fkey/to", R"j({"columns":["id","sold"],"table":"public.sales"})j");
    row("relationships/orders_sale_fkey/onDelete", R"j("set default")j");
}

void TestIntrospect::members()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const bool relationship = path.startsWith("relationships/");
    // Table paths get the "tables/" prefix, while relationship paths are used as they stand.
    QCOMPARE(show(at(m_readable, relationship ? path : "tables/" + path)), expected);
}

void TestIntrospect::ids_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");  // gives the id the catalog has for that object
    QTest::newRow("table") << "tables/public.customers/id"
                           << "SELECT 'customers'::regclass::oid::text";
    // A column id is the table's oid, a dot and the attribute number, as this query builds it.
    QTest::newRow("column") << "tables/public.customers/columns/email/id"
                            << "SELECT attrelid::text || '.' || attnum FROM pg_attribute "
                               "WHERE attrelid = 'customers'::regclass AND attname = 'email'";
    QTest::newRow("index") << "tables/public.customers/indexes/customers_big_unique/id"
                           << "SELECT 'customers_big_unique'::regclass::oid::text";
    QTest::newRow("column rule") << "tables/public.customers/columns/qty/check/id"
                                 << "SELECT oid::text FROM pg_constraint WHERE conname = 'customers_qty_low'";
    QTest::newRow("unique") << "tables/public.customers/uniques/customers_code_name/id"
                            << "SELECT oid::text FROM pg_constraint WHERE conname = 'customers_code_name'";
    // Constraint names need not be unique across tables, so conrelid pins the one on
    // public_old.orders.
    QTest::newRow("relationship") << "relationships/orders_sale_fkey/id"
                                  << "SELECT oid::text FROM pg_constraint WHERE conname = 'orders_sale_fkey' "
                                     "AND conrelid = 'public_old.orders'::regclass";
}

void TestIntrospect::ids()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QSqlQuery q(m_db);
    QVERIFY(q.exec(query) && q.next());
    // Compares against the raw document, since the catalog gives oids and not names.
    QCOMPARE(at(m_document, path).toString(), q.value(0).toString());
}

void TestIntrospect::tablesInOrderWithoutPartitionsOrTemporaryTables()
{
    QStringList keys;
    for (const QJsonValue& table : m_document.value("tables").toArray())
        keys << tableKey(table.toObject());
    // The partitions of public.sales and the temporary table scratch must not appear.
    QCOMPARE(keys, QStringList({"public.customers", "public.counters", "public.sales", "public.nokey",
                                "public.Order \"Lines\" \\ ü", "archive.regions", "public_old.orders"}));
}

void TestIntrospect::everyReferenceNamesAnObject()
{
    // An empty list means every reference in the document names a table or column that is present.
    QCOMPARE(m_dangling, QStringList());
}

// The whole document, kept as a file: a faster way of reading the catalogs must give the same
// document to the byte. The document written on a mismatch is left in the temporary folder.
void TestIntrospect::wholeDocumentAsKept()
{
    const QString kept = "every_label_and_fold.json";
    // withNames swaps oids, which differ between databases, for names, so the text can match a
    // kept file. Indented output is compared line by line so that a mismatch points at the first
    // differing line.
    const QByteArray written = QJsonDocument(withNames(m_document)).toJson(QJsonDocument::Indented);
    if (written != fixture(kept).toUtf8()) {
        QFile file(QDir::temp().filePath(kept));
        // The copy is written only on mismatch, for inspection or to replace the kept file. A
        // failed write fails the test here.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(written) == written.size());
        qWarning("the document written is in %s", qPrintable(file.fileName()));
    }
    QCOMPARE(QString::fromUtf8(written).split('\n'), fixture(kept).split('\n'));
}

// Index, table and schema names may hold " (" when quoted; the key list is the first one outside
// quotes, so such an index keeps its fields and what follows each.
void TestIntrospect::quotedNamesBeforeTheKeyList()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh("tst_model_introspect_quoted");
    QVERIFY(testdb::run(db, R"sql(CREATE SCHEMA "odd (schema)";
        CREATE TABLE "odd (schema)"."orders (old)" (id integer PRIMARY KEY, placed date, note text);
        CREATE INDEX "by placed (newest)" ON "odd (schema)"."orders (old)" (placed DESC, note COLLATE "C");)sql"));
    QString error;
    const QJsonObject document = introspect(db, &error);
    QVERIFY2(!document.isEmpty(), qPrintable(error));
    const QJsonObject readable = Readable()(document);
    // The database has one table, and its primary key's index is not listed, so the first listed
    // index is the quoted one.
    const QJsonObject index = readable["tables"].toArray().first()["indexes"].toArray().first().toObject();
    QCOMPARE(index["name"].toString(), QString("by placed (newest)"));
    QCOMPARE(index["columns"].toArray(), QJsonArray({"placed", "note"}));
    // Options stay parallel to columns, one entry per key column, each holding what follows that
    // column inside the key list.
    QCOMPARE(index["options"].toArray(), QJsonArray({"DESC", "COLLATE \"C\""}));
}

// The planner takes introspection's records in place of reading its document back: every plan
// must come out the same either way, with nothing to do for the design as it is.
void TestIntrospect::recordsPlanAsTheDocumentDoes()
{
    quarn::model::Design records;
    QString error;
    // The third argument asks introspect to fill records alongside the document.
    const QJsonObject document = introspect(m_db, &error, &records);
    QVERIFY2(!document.isEmpty(), qPrintable(error));
    QCOMPARE(records.tables.size(), document["tables"].toArray().size());

    // The same design as the browser sends it back, and the same with every table described anew.
    const QJsonObject same = QJsonDocument::fromJson(QJsonDocument(document).toJson()).object();
    QJsonObject described = same;
    QJsonArray tables = described["tables"].toArray();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        QJsonObject t = tables[i].toObject();
        t["comment"] = "Described again";
        tables[i] = t;
    }
    described["tables"] = tables;

    // Both drafts, unchanged and with every comment changed, must give the same error, JSON and
    // hash whether the planner gets records or not.
    for (const QJsonObject& draft : {same, described}) {
        const quarn::model::Plan fromRecords = quarn::model::plan(m_db, document, draft, &records);
        const quarn::model::Plan fromDocument = quarn::model::plan(m_db, document, draft);
        QCOMPARE(fromRecords.error, fromDocument.error);
        QCOMPARE(fromRecords.toJson(), fromDocument.toJson());
        QCOMPARE(fromRecords.hash(), fromDocument.hash());
    }
    const quarn::model::Plan none = quarn::model::plan(m_db, document, same, &records);
    QVERIFY2(none.error.isEmpty(), qPrintable(none.error));
    QVERIFY2(none.steps.isEmpty(), QJsonDocument(none.toJson()).toJson().constData());
    // tables holds the changed copies, so its size is the table count; one comment change per
    // table must give exactly one step each.
    QCOMPARE(quarn::model::plan(m_db, document, described, &records).steps.size(), tables.size());
}

void TestIntrospect::emptyDatabase()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh("tst_model_introspect_empty");
    QString error;
    // Both arrays are present even when empty, and no error is reported.
    QCOMPARE(introspect(db, &error), QJsonObject({{"tables", QJsonArray()}, {"relationships", QJsonArray()}}));
    QCOMPARE(error, QString());
}

void TestIntrospect::failedQueryGivesEmptyResultAndError_data()
{
    QTest::addColumn<bool>("closed");
    // Two ways of losing the session: the server ends it, or the client closes it.
    QTest::newRow("server ended the session") << false;
    QTest::newRow("connection closed") << true;
}

void TestIntrospect::failedQueryGivesEmptyResultAndError()
{
    QUARN_REQUIRE_DB();
    QFETCH(bool, closed);
    QSqlDatabase db = testdb::fresh("tst_model_introspect_lost");
    if (closed) {
        db.close();
    } else {
        QSqlQuery pid(db);
        QVERIFY(pid.exec("SELECT pg_backend_pid()") && pid.next());
        // The termination must run over m_db, since db's own session is the one being ended.
        QVERIFY(testdb::run(m_db, "SELECT pg_terminate_backend(" + pid.value(0).toString() + ")"));
    }
    QString error;
    QCOMPARE(introspect(db, &error), QJsonObject());
    QVERIFY(!error.trimmed().isEmpty());
    // The error pointer is optional, and the result must still be empty.
    QCOMPARE(introspect(db), QJsonObject());  // without an error string too
}

QTEST_GUILESS_MAIN(TestIntrospect)
#include "tst_introspect.moc"
