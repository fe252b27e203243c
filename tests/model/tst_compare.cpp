/*
 * Checks quarn::model::mapOnto, which lays a source design over the introspected design of a
 * target database. initTestCase loads two SQL fixtures into fresh databases, introspects three
 * documents from them, and maps the source onto the target once, keeping the result and notes for
 * the slots that follow. Expected values are compact JSON with {T:path} and {S:path} placeholders,
 * resolved against the target or the source at run time because object ids differ between
 * databases. Matched objects must carry target ids, and unmatched ones a "new-" id built from the
 * source id.
 */
#include "DesignPaths.h"
#include "TestDb.h"
#include "model/Compare.h"
#include "model/Introspect.h"

#include <QRegularExpression>
#include <QTest>

using namespace designpaths;
using quarn::model::mapOnto;

namespace {

// Returns an empty object when the fixture SQL fails, which the QVERIFY in initTestCase then
// reports.
QJsonObject introspectFixture(const QString& database, const QString& file)
{
    QSqlDatabase db = testdb::fresh(database);
    if (!testdb::run(db, fixture(file)))
        return {};
    return quarn::model::introspect(db);
}

// `uniques` passes through comparison untouched, source ids and all.
QJsonObject withoutUniques(QJsonObject document)
{
    QJsonArray tables;
    for (const QJsonValue& table : document.value("tables").toArray()) {
        QJsonObject t = table.toObject();
        t.remove("uniques");
        tables.append(t);
    }
    document.insert("tables", tables);
    return document;
}

} // namespace

class TestCompare : public QObject {
    Q_OBJECT
    QJsonObject m_source, m_target, m_twin, m_mapped;
    QList<QString> m_notes;

private slots:
    void initTestCase();
    void identicalDesignsKeepEveryTargetId();
    void mapped_data();
    void mapped();
    void expressionIndexOfTableTargetLacksIsLeftOutWithNote();
    void objectsNewOnScreenGetDistinctNewIds();
};

void TestCompare::initTestCase()
{
    QUARN_REQUIRE_DB();
    m_target = introspectFixture("tst_model_compare_target", "compare_target.sql");
    m_twin = introspectFixture("tst_model_compare_twin", "compare_target.sql");
    m_source = introspectFixture("tst_model_compare_source", "compare_source.sql");
    QVERIFY(!m_target.isEmpty() && !m_twin.isEmpty() && !m_source.isEmpty());
    // The only call that fills m_mapped and m_notes; every later slot reads these members and
    // needs this to have run.
    m_mapped = mapOnto(m_source, m_target, &m_notes);
}

void TestCompare::identicalDesignsKeepEveryTargetId()
{
    // Same design, other object numbers: only the target's ids may survive.
    QVERIFY(at(m_twin, "tables/public.people/id") != at(m_target, "tables/public.people/id"));
    QList<QString> notes;
    const QJsonObject mapped = mapOnto(m_twin, m_target, &notes);
    // An identical design must produce no notes at all.
    QCOMPARE(notes, QList<QString>());
    QCOMPARE(withoutUniques(mapped), withoutUniques(m_target));
}

void TestCompare::mapped_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // compact JSON; {T:path} and {S:path} stand for target and source values
    // Each row is named after its path, so a failure names the member that differs.
    const auto row = [](const char* path, const char* expected) {
        QTest::newRow(path) << QString(path) << QString(expected);
    };
    row("tables/*name", R"j(["people","pets","toys"])j");

    // Matched table: target ids and names the database gave, source design
    row("tables/public.people/id", R"j("{T:tables/public.people/id}")j");
    row("tables/public.people/primaryKeyName", R"j("people_pkey")j");
    row("tables/public.people/primaryKey", R"j(["{T:tables/public.people/columns/id/id}"])j");
    row("tables/public.people/columns/*name", R"j(["id","name","age","nickname"])j");
    row("tables/public.people/columns/id/id", R"j("{T:tables/public.people/columns/id/id}")j");
    row("tables/public.people/columns/id/autoNumber", "true");
    row("tables/public.people/columns/id/identity", "true");
    row("tables/public.people/columns/id/default", R"j("nextval('people_id_seq'::regclass)")j");
    row("tables/public.people/columns/name/id", R"j("{T:tables/public.people/columns/name/id}")j");
    row("tables/public.people/columns/name/type", R"j("character varying(80)")j");
    row("tables/public.people/columns/name/uniqueName", R"j("people_name_key")j");
    row("tables/public.people/columns/age/check/id", R"j("{T:tables/public.people/columns/age/check/id}")j");
    row("tables/public.people/columns/age/check/name", R"j("people_age_check")j");
    row("tables/public.people/columns/age/check/expression", R"j("(age > 0)")j");
    row("tables/public.people/columns/age/check/columns", R"j(["{T:tables/public.people/columns/age/id}"])j");

    row("tables/public.people/columns/age/indexed", "true");
    row("tables/public.people/columns/age/indexName", R"j("people_age_idx")j");
    row("tables/public.pets/columns/kind/unique", "true");
    row("tables/public.pets/columns/kind/uniqueName", R"j("pets_kind_unique")j");
    // A missing member turns into QJsonValue::Undefined in at(), which show() prints as "absent".
    // So kind keeps its unique constraint and index name while the indexed flag is gone.
    row("tables/public.pets/columns/kind/indexed", "absent");
    row("tables/public.pets/columns/kind/indexName", R"j("pets_kind_idx")j");

    // Renamed field: new id from the source's, nothing of the target's old field
    row("tables/public.people/columns/nickname/id", R"j("new-c:{S:tables/public.people/columns/nickname/id}")j");
    // The renamed column takes nothing from the target's old one: identity is false and it has no
    // index members.
    row("tables/public.people/columns/nickname/identity", "false");
    row("tables/public.people/columns/nickname/indexName", "absent");
    row("tables/public.people/columns/nickname/indexed", "absent");

    // Table rule matched by name, its columns mapped
    row("tables/public.people/checks/*name", R"j(["people_name_age"])j");
    row("tables/public.people/checks/people_name_age/id", R"j("{T:tables/public.people/checks/people_name_age/id}")j");
    row("tables/public.people/checks/people_name_age/columns",
        R"j(["{T:tables/public.people/columns/name/id}","{T:tables/public.people/columns/age/id}"])j");

    // Indexes: matched by name (expression ones too), new ones mapped, expression ones too where the table is matched
    row("tables/public.people/indexes/*name", R"j(["people_name_lower","people_name_upper","people_age_name","people_name_age_idx"])j");
    row("tables/public.people/indexes/people_name_lower/id", R"j("{T:tables/public.people/indexes/people_name_lower/id}")j");
    row("tables/public.people/indexes/people_name_lower/columns", "[]");
    row("tables/public.people/indexes/people_age_name/id", R"j("{T:tables/public.people/indexes/people_age_name/id}")j");
    row("tables/public.people/indexes/people_name_age_idx/id",
        R"j("new-i:{S:tables/public.people/indexes/people_name_age_idx/id}")j");
    row("tables/public.people/indexes/people_name_age_idx/columns",
        R"j(["{T:tables/public.people/columns/name/id}","{T:tables/public.people/columns/age/id}"])j");

    // Table only in the source
    row("tables/public.toys/id", R"j("new-t:{S:tables/public.toys/id}")j");
    // A table only in the source has no primaryKeyName, and its key refers to its own new column
    // id.
    row("tables/public.toys/primaryKeyName", "absent");
    row("tables/public.toys/primaryKey", R"j(["new-c:{S:tables/public.toys/columns/id/id}"])j");
    row("tables/public.toys/columns/id/identity", "false");
    row("tables/public.toys/columns/id/autoNumber", "true");

    // Relationships
    row("relationships/*name", R"j(["pets_owner_fkey","toys_pet_fkey"])j");
    row("relationships/pets_owner_fkey/id", R"j("{T:relationships/pets_owner_fkey/id}")j");
    row("relationships/pets_owner_fkey/from",
        R"j({"columns":["{T:tables/public.pets/columns/owner/id}"],"table":"{T:tables/public.pets/id}"})j");
    row("relationships/pets_owner_fkey/onDelete", R"j("cascade")j");
    // The new relationship's from side uses new ids, while its to side points at the matched pets
    // table and column with target ids.
    row("relationships/toys_pet_fkey/id", R"j("new-r:{S:relationships/toys_pet_fkey/id}")j");
    row("relationships/toys_pet_fkey/from",
        R"j({"columns":["new-c:{S:tables/public.toys/columns/pet/id}"],"table":"new-t:{S:tables/public.toys/id}"})j");
    row("relationships/toys_pet_fkey/to",
        R"j({"columns":["{T:tables/public.pets/columns/id/id}"],"table":"{T:tables/public.pets/id}"})j");
}

// Replaces each placeholder with the string at its path in m_target (T) or m_source (S), then
// compares the compact JSON of m_mapped at the row's path. An empty or non-string value fails and
// names the placeholder. Example: new-c:{S:.../nickname/id} becomes "new-c:" followed by the
// source column id.
void TestCompare::mapped()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The path group stops at the first closing brace, so a placeholder's path can hold no brace.
    static const QRegularExpression placeholder(QStringLiteral("\\{([TS]):([^}]*)\\}"));
    QString resolved = expected;
    for (auto it = placeholder.globalMatch(expected); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QJsonObject& document = m.captured(1) == "T" ? m_target : m_source;
        const QString value = at(document, m.captured(2)).toString();
        QVERIFY2(!value.isEmpty(), qPrintable("nothing at " + m.captured(0)));
        resolved.replace(m.captured(0), value);
    }
    QCOMPARE(show(at(m_mapped, path)), resolved);
}

void TestCompare::expressionIndexOfTableTargetLacksIsLeftOutWithNote()
{
    // The toys expression index is left out, since the target lacks the toys table, and exactly
    // one note carries its full CREATE INDEX statement.
    QCOMPARE(m_notes, QList<QString>({"The index toys_label_upper of toys uses an expression; create it by "
                                      "hand: CREATE INDEX toys_label_upper ON public.toys USING btree "
                                      "(upper(label))"}));
    // Without a notes pointer, mapOnto must return the very same document.
    QCOMPARE(mapOnto(m_source, m_target), m_mapped);  // without a notes list, silently
}

void TestCompare::objectsNewOnScreenGetDistinctNewIds()
{
    const QJsonObject source{
        {"tables", QJsonArray{QJsonObject{
                       {"id", "new-t1"},
                       {"schema", "public"},
                       {"name", "drafts"},
                       {"columns", QJsonArray{QJsonObject{{"id", "new-c2"}, {"name", "title"}}}},
                       {"primaryKey", QJsonArray{"new-c2"}},
                       {"indexes", QJsonArray{QJsonObject{{"id", "new-i3"}, {"name", ""},
                                                          {"columns", QJsonArray{"new-c2"}}}}}}}},
        {"relationships", QJsonArray{QJsonObject{{"id", "new-r4"}, {"name", ""},
                                                 {"from", QJsonObject{{"table", "new-t1"},
                                                                      {"columns", QJsonArray{"new-c2"}}}},
                                                 {"to", QJsonObject{{"table", "gone"},
                                                                    {"columns", QJsonArray{"9.1"}}}}}}}};
    // Ids that already start with "new-" get prefixed once more, for example new-t1 becomes
    // new-t:new-t1. The relationship side naming the unknown table "gone" gets an empty table,
    // while its column ids stay as given.
    const QJsonObject mapped = mapOnto(source, m_target);
    QCOMPARE(show(at(mapped, "tables/public.drafts/id")), R"j("new-t:new-t1")j");
    QCOMPARE(show(at(mapped, "tables/public.drafts/columns/title/id")), R"j("new-c:new-c2")j");
    QCOMPARE(show(at(mapped, "tables/public.drafts/columns/title/identity")), "false");
    QCOMPARE(show(at(mapped, "tables/public.drafts/primaryKey")), R"j(["new-c:new-c2"])j");
    QCOMPARE(show(at(mapped, "tables/public.drafts/indexes")),
             R"j([{"columns":["new-c:new-c2"],"id":"new-i:new-i3","name":""}])j");
    // A side naming a table the source does not have keeps no table; its columns stay as they were.
    QCOMPARE(show(at(mapped, "relationships")),
             R"j([{"from":{"columns":["new-c:new-c2"],"table":"new-t:new-t1"},"id":"new-r:new-r4",)j"
             R"j("name":"","to":{"columns":["9.1"],"table":""}}])j");
}

QTEST_GUILESS_MAIN(TestCompare)
#include "tst_compare.moc"
