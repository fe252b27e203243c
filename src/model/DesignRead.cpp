/*
 * Turns a JSON design document into the Design structures. Each structure type has one static
 * table from member name to a small reader function, and walk visits an object's members once,
 * calling the reader found for each key and skipping keys that have none. list applies a reader to
 * each element of an array. readDesign calls readTable and readRelationship per element, and these
 * in turn read columns, rules, uniques, indexes and ends the same way. Readers trim some texts and
 * set optional members only when the member is present, so presence stays visible to later steps.
 */
#include "model/Design.h"

#include <QHash>
#include <QJsonArray>

namespace quarn::model {

namespace {

// Missing members and members of the wrong JSON type read as their defaults, which is what
// QJsonValue's typed getters give.
QStringList strings(const QJsonArray& array)
{
    QStringList out;
    out.reserve(array.size());
    // A non-string element reads as an empty string, but it keeps its place, so lists meant to
    // pair up by position, such as an index's columns and options, stay aligned.
    for (const auto v : array)
        out.append(v.toString());
    return out;
}

// Only a string sets the rule; null or any other type gives nullopt, which action() reads as "no
// action".
std::optional<QString> actionRule(QJsonValueConstRef v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Designs of thousands of tables are read on every plan, so each object is read in one walk
// over its members, each member handed to its reader by one lookup, instead of one search
// of the object per member (several times slower on large designs); values are read where
// they are, without a copy.
template <typename T>
using Readers = QHash<QString, void (*)(T&, QJsonValueConstRef)>;

// Starts from a default T, so members the object lacks keep their defaults, such as a column's
// nullable being true. readers.value gives a null pointer for a key with no reader, which skips
// it.
template <typename T>
T walk(const QJsonObject& o, const Readers<T>& readers)
{
    T out;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (const auto read = readers.value(it.key()))
            read(out, it.value());
    return out;
}

// A non-object element reads as an empty object and so as a default T, which keeps the element
// count of the array.
template <typename T>
QList<T> list(const QJsonArray& array, T (*read)(const QJsonObject&))
{
    QList<T> out;
    out.reserve(array.size());
    for (const auto v : array)
        out.append(read(v.toObject()));
    return out;
}

Rule rule(const QJsonObject& o)
{
    // The static table is built on the first call only and reused by every later call.
    static const Readers<Rule> readers = {
        {QStringLiteral("id"), [](Rule& r, QJsonValueConstRef v) { r.id = v.toString(); }},
        {QStringLiteral("name"), [](Rule& r, QJsonValueConstRef v) { r.name = v.toString(); }},
        {QStringLiteral("expression"), [](Rule& r, QJsonValueConstRef v) { r.expression = v.toString().trimmed(); }},
        {QStringLiteral("text"), [](Rule& r, QJsonValueConstRef v) { r.text = v.toString(); }},
        {QStringLiteral("definition"), [](Rule& r, QJsonValueConstRef v) { r.definition = v.toString(); }},
        {QStringLiteral("columns"), [](Rule& r, QJsonValueConstRef v) { r.columns = strings(v.toArray()); }},
    };
    return walk(o, readers);
}

Unique unique(const QJsonObject& o)
{
    static const Readers<Unique> readers = {
        {QStringLiteral("id"), [](Unique& u, QJsonValueConstRef v) { u.id = v.toString(); }},
        {QStringLiteral("name"), [](Unique& u, QJsonValueConstRef v) { u.name = v.toString(); }},
        {QStringLiteral("columns"), [](Unique& u, QJsonValueConstRef v) { u.columns = strings(v.toArray()); }},
    };
    return walk(o, readers);
}

// Setting x.unique from toBool() makes the optional present whenever the member exists, and a
// non-bool value then reads as false.
Index index(const QJsonObject& o)
{
    static const Readers<Index> readers = {
        {QStringLiteral("id"), [](Index& x, QJsonValueConstRef v) { x.id = v.toString(); }},
        {QStringLiteral("name"), [](Index& x, QJsonValueConstRef v) { x.name = v.toString().trimmed(); }},
        {QStringLiteral("definition"), [](Index& x, QJsonValueConstRef v) { x.definition = v.toString(); }},
        {QStringLiteral("columns"), [](Index& x, QJsonValueConstRef v) { x.columns = strings(v.toArray()); }},
        {QStringLiteral("unique"), [](Index& x, QJsonValueConstRef v) { x.unique = v.toBool(); }},
        {QStringLiteral("options"), [](Index& x, QJsonValueConstRef v) { x.options = strings(v.toArray()); }},
        {QStringLiteral("include"), [](Index& x, QJsonValueConstRef v) { x.include = strings(v.toArray()); }},
    };
    return walk(o, readers);
}

End end(const QJsonObject& o)
{
    static const Readers<End> readers = {
        {QStringLiteral("table"), [](End& e, QJsonValueConstRef v) { e.table = v.toString(); }},
        {QStringLiteral("columns"), [](End& e, QJsonValueConstRef v) { e.columns = strings(v.toArray()); }},
    };
    return walk(o, readers);
}

// "generated" is set from toString(), so a present member with a non-string value still marks the
// column as generated, with an empty expression. "nullable" uses toBool(true), so a non-bool value
// keeps the column nullable; "identity" and "accessField" become present whenever their members
// exist.
Column column(const QJsonObject& o)
{
    static const Readers<Column> readers = {
        {QStringLiteral("id"), [](Column& c, QJsonValueConstRef v) { c.id = v.toString(); }},
        {QStringLiteral("name"), [](Column& c, QJsonValueConstRef v) { c.name = v.toString(); }},
        {QStringLiteral("type"), [](Column& c, QJsonValueConstRef v) { c.type = v.toString().trimmed(); }},
        {QStringLiteral("baseType"), [](Column& c, QJsonValueConstRef v) { c.baseType = v.toString(); }},
        {QStringLiteral("accessType"), [](Column& c, QJsonValueConstRef v) { c.accessType = v.toString(); }},
        {QStringLiteral("accessName"), [](Column& c, QJsonValueConstRef v) { c.accessName = v.toString(); }},
        {QStringLiteral("accessField"), [](Column& c, QJsonValueConstRef v) { c.accessField = v.toInt(); }},
        {QStringLiteral("comment"), [](Column& c, QJsonValueConstRef v) { c.comment = v.toString(); }},
        {QStringLiteral("default"), [](Column& c, QJsonValueConstRef v) { c.defaultValue = v.toString().trimmed(); }},
        // present at all, whatever its value
        {QStringLiteral("generated"), [](Column& c, QJsonValueConstRef v) { c.generated = v.toString(); }},
        {QStringLiteral("uniqueName"), [](Column& c, QJsonValueConstRef v) { c.uniqueName = v.toString(); }},
        {QStringLiteral("indexName"), [](Column& c, QJsonValueConstRef v) { c.indexName = v.toString(); }},
        {QStringLiteral("check"), [](Column& c, QJsonValueConstRef v) { c.check = rule(v.toObject()); }},
        {QStringLiteral("length"), [](Column& c, QJsonValueConstRef v) { c.length = v.toInt(); }},
        {QStringLiteral("precision"), [](Column& c, QJsonValueConstRef v) { c.precision = v.toInt(); }},
        {QStringLiteral("scale"), [](Column& c, QJsonValueConstRef v) { c.scale = v.toInt(); }},
        {QStringLiteral("nullable"), [](Column& c, QJsonValueConstRef v) { c.nullable = v.toBool(true); }},
        {QStringLiteral("autoNumber"), [](Column& c, QJsonValueConstRef v) { c.autoNumber = v.toBool(); }},
        {QStringLiteral("identity"), [](Column& c, QJsonValueConstRef v) { c.identity = v.toBool(); }},
        {QStringLiteral("always"), [](Column& c, QJsonValueConstRef v) { c.always = v.toBool(); }},
        {QStringLiteral("unique"), [](Column& c, QJsonValueConstRef v) { c.unique = v.toBool(); }},
        {QStringLiteral("indexed"), [](Column& c, QJsonValueConstRef v) { c.indexed = v.toBool(); }},
    };
    return walk(o, readers);
}

} // namespace

// The nested arrays of columns, checks and indexes are read through list with this file's per-type
// readers.
Table readTable(const QJsonObject& o)
{
    static const Readers<Table> readers = {
        {QStringLiteral("id"), [](Table& t, QJsonValueConstRef v) { t.id = v.toString(); }},
        {QStringLiteral("schema"), [](Table& t, QJsonValueConstRef v) { t.schema = v.toString(); }},
        {QStringLiteral("name"), [](Table& t, QJsonValueConstRef v) { t.name = v.toString(); }},
        {QStringLiteral("comment"), [](Table& t, QJsonValueConstRef v) { t.comment = v.toString(); }},
        {QStringLiteral("primaryKeyName"), [](Table& t, QJsonValueConstRef v) { t.primaryKeyName = v.toString(); }},
        {QStringLiteral("columns"), [](Table& t, QJsonValueConstRef v) { t.columns = list(v.toArray(), column); }},
        {QStringLiteral("primaryKey"), [](Table& t, QJsonValueConstRef v) { t.primaryKey = strings(v.toArray()); }},
        {QStringLiteral("uniques"),
         [](Table& t, QJsonValueConstRef v) {
             // uniques stays nullopt unless the member is an array, so a design from a writer that
             // does not read uniques is told apart from one with an empty list; mapTable tests
             // exactly that.
             if (v.isArray())
                 t.uniques = list(v.toArray(), unique);
         }},
        {QStringLiteral("checks"), [](Table& t, QJsonValueConstRef v) { t.checks = list(v.toArray(), rule); }},
        {QStringLiteral("indexes"), [](Table& t, QJsonValueConstRef v) { t.indexes = list(v.toArray(), index); }},
        {QStringLiteral("accessName"), [](Table& t, QJsonValueConstRef v) { t.accessName = v.toString(); }},
        {QStringLiteral("rows"),
         [](Table& t, QJsonValueConstRef v) {
             // rows is set only for a JSON number, so a missing or null member leaves the row
             // count unknown rather than zero.
             if (v.isDouble())
                 t.rows = v.toInteger();
         }},
    };
    return walk(o, readers);
}

Relationship readRelationship(const QJsonObject& o)
{
    static const Readers<Relationship> readers = {
        {QStringLiteral("id"), [](Relationship& r, QJsonValueConstRef v) { r.id = v.toString(); }},
        {QStringLiteral("name"), [](Relationship& r, QJsonValueConstRef v) { r.name = v.toString().trimmed(); }},
        {QStringLiteral("from"), [](Relationship& r, QJsonValueConstRef v) { r.from = end(v.toObject()); }},
        {QStringLiteral("to"), [](Relationship& r, QJsonValueConstRef v) { r.to = end(v.toObject()); }},
        {QStringLiteral("onUpdate"), [](Relationship& r, QJsonValueConstRef v) { r.onUpdate = actionRule(v); }},
        {QStringLiteral("onDelete"), [](Relationship& r, QJsonValueConstRef v) { r.onDelete = actionRule(v); }},
    };
    return walk(o, readers);
}

Design readDesign(const QJsonObject& document)
{
    // A missing or non-array "tables" or "relationships" reads as an empty list.
    return Design{list(document.value(QLatin1String("tables")).toArray(), readTable),
                  list(document.value(QLatin1String("relationships")).toArray(), readRelationship)};
}

} // namespace quarn::model
