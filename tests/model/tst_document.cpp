/*
 * Checks that a design document read into records by readDesign and written back by designJson
 * comes out equal to what went in. The data-driven test feeds documents shaped as introspection
 * writes them, as an Access reader writes them, as a client sends them with members left out, and
 * an empty one. The second test puts text that needs JSON escaping through designText and a parse.
 * It also checks that members which are not design data are dropped on reading.
 */
#include "model/Design.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quarn::model;

namespace {

// On malformed text fromJson gives a null document whose object() is empty; writtenAsRead rejects
// that before comparing.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The design document is read into records and written back by one reader and one writer;
// a document that went through both must come out as it went in, whoever wrote it.
class TestDocument : public QObject {
    Q_OBJECT

private slots:
    void writtenAsRead_data();
    void writtenAsRead();
    void hostileText();
};

void TestDocument::writtenAsRead_data()
{
    // Each row is compared with itself after the round trip, so a row may hold only members the
    // writer emits, in the form it emits them, such as a column check nested inside its column
    // object.
    QTest::addColumn<QJsonObject>("document");
    QTest::newRow("as introspection writes it") << json(R"J({"tables": [
      {"id": "1", "schema": "public", "name": "items", "comment": "Things", "primaryKeyName": "items_pkey",
       "primaryKey": ["1.1"],
       "columns": [
         {"id": "1.1", "name": "id", "type": "integer", "baseType": "integer", "accessType": "AutoNumber",
          "nullable": false, "comment": "", "autoNumber": true, "identity": true},
         {"id": "1.2", "name": "name", "type": "character varying(20)", "baseType": "character varying",
          "accessType": "Short Text", "nullable": true, "comment": "", "autoNumber": false, "identity": false,
          "length": 20, "default": "'x'::character varying", "unique": true, "uniqueName": "items_name_key",
          "indexed": true, "indexName": "items_name_idx"},
         {"id": "1.3", "name": "price", "type": "numeric(19,4)", "baseType": "numeric", "accessType": "Currency",
          "nullable": true, "comment": "", "autoNumber": false, "identity": false, "precision": 19, "scale": 4,
          "check": {"id": "9", "name": "items_price_check", "expression": "(price >= (0)::numeric)", "text": "No",
                    "definition": "CHECK ((price >= (0)::numeric))", "columns": ["1.3"]}},
         {"id": "1.4", "name": "twice", "type": "numeric", "baseType": "numeric", "accessType": "Decimal",
          "nullable": true, "comment": "", "autoNumber": false, "identity": false, "generated": "(price * (2)::numeric)"}],
       "uniques": [{"id": "8", "name": "items_name_key", "columns": ["1.2"]}],
       "checks": [{"id": "7", "name": "two", "expression": "(price > twice)", "text": "", "definition": "CHECK ((price > twice))",
                   "columns": ["1.3", "1.4"]}],
       "indexes": [{"id": "6", "name": "lower_name", "columns": [], "unique": true,
                    "definition": "CREATE UNIQUE INDEX lower_name ON public.items USING btree (lower((name)::text))"}]}],
     "relationships": [
      {"id": "5", "name": "items_self_fkey", "from": {"table": "1", "columns": ["1.3"]},
       "to": {"table": "1", "columns": ["1.1"]}, "onUpdate": "cascade", "onDelete": "set null"}]})J");
    // Unlike the first row, this one has accessName and rows and no baseType or primaryKeyName;
    // all of these must survive the round trip as given.
    QTest::newRow("as the Access reader writes it") << json(R"J({"tables": [
      {"id": "new-t1", "schema": "public", "name": "Orders", "accessName": "Orders", "comment": "", "rows": 0,
       "primaryKey": ["new-c1"], "uniques": [], "checks": [],
       "columns": [
         {"id": "new-c1", "name": "ID", "type": "integer", "accessType": "AutoNumber", "nullable": false,
          "comment": "", "autoNumber": true},
         {"id": "new-c2", "name": "Shipped", "type": "boolean", "accessType": "Yes/No", "nullable": false,
          "comment": "", "default": "false", "indexed": true}],
       "indexes": [{"id": "new-i1-1", "name": "", "columns": ["new-c1", "new-c2"], "unique": false}]}],
     "relationships": []})J");
    // Uniques, accessType, index uniqueness and relationship actions are missing here, so the
    // writer must not add them back with defaults.
    QTest::newRow("as the client sends it, members left out") << json(R"J({"tables": [
      {"id": "new-t1", "schema": "s", "name": "t", "comment": "", "primaryKey": [], "checks": [],
       "columns": [{"id": "new-c2", "name": "a", "type": "text", "nullable": true, "comment": ""}],
       "indexes": [{"id": "new-i3", "name": "", "columns": ["new-c2"]}]}],
     "relationships": [{"id": "new-r4", "name": "", "from": {"table": "new-t1", "columns": ["new-c2"]},
                        "to": {"table": "new-t1", "columns": ["new-c2"]}}]})J");
    // Both arrays must be written even when they hold nothing.
    QTest::newRow("empty") << json(R"J({"tables": [], "relationships": []})J");
}

void TestDocument::writtenAsRead()
{
    QFETCH(QJsonObject, document);
    // Without this, a literal that failed to parse would compare two empty objects and pass.
    QVERIFY(!document.isEmpty());
    // QJsonObject equality ignores member order, so the literals need not list keys in the
    // writer's order.
    QCOMPARE(designJson(readDesign(document)), document);
}

// Texts that JSON must escape, and members that are not design data, on the way through.
void TestDocument::hostileText()
{
    // Holds a quote, a backslash, control characters, a newline and a tab, a character outside the
    // Basic Multilingual Plane (a surrogate pair in UTF-16), a non-ASCII letter and a NUL.
    const QString odd = QString("q\"uo\\te") + QChar(1) + "\n\t" + QString::fromUcs4(U"\U0001F600") + "é" + QChar(0);
    Design design;
    Table table;
    table.id = odd;
    table.name = odd;
    table.comment = odd;
    design.tables.append(table);
    const QByteArray text = designText(design);
    QJsonParseError error;
    const QJsonObject parsed = QJsonDocument::fromJson(text, &error).object();
    // A parse error here means the written bytes were not valid JSON.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(readDesign(parsed).tables.first().name, odd);

    QJsonObject withExtras = designJson(design);
    // Neither layout nor database is design data, so reading must drop them and the result must
    // equal the plain design's JSON.
    withExtras.insert("layout", QJsonObject{{"public.t", QJsonArray{1, 2}}});
    withExtras.insert("database", "shop");
    QCOMPARE(designJson(readDesign(withExtras)), designJson(design));
}

QTEST_GUILESS_MAIN(TestDocument)
#include "tst_document.moc"
