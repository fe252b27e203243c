/*
 * Reads a design's JSON object into the planner's own records, keeping only the members the
 * planner compares. Missing or mistyped members fall back to defaults rather than failing, so any
 * object parses. parse fills lists of tables and relationships, plus id-to-position maps for them.
 * Model::table and Model::rel look ids up through those maps, while Tbl looks up its columns,
 * rules and indexes by scanning. The pointers these lookups return point into the lists, so they
 * hold only while the lists are unchanged.
 */
#include "model/DiffModel.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quarn::model::planner {

namespace {

// Missing members and members of the wrong JSON type read as their defaults, which is what
// QJsonValue's typed getters give.
QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

QString trimmed(const QJsonObject& o, const char* key)
{
    return text(o, key).trimmed();
}

bool flag(const QJsonObject& o, const char* key, bool byDefault = false)
{
    return o.value(QLatin1String(key)).toBool(byDefault);
}

QString action(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing or non-string action reads as "no action", so leaving the member out and stating
    // it compare equal.
    return v.isString() ? v.toString() : QStringLiteral("no action");
}

Col column(const QJsonObject& o)
{
    Col c;
    c.id = text(o, "id");
    c.name = text(o, "name");
    c.comment = text(o, "comment");
    c.uniqueName = text(o, "uniqueName");
    c.indexName = text(o, "indexName");
    // Type and default are trimmed, so " integer" and "integer" compare equal; name and comment
    // are kept as written.
    c.type = trimmed(o, "type");
    c.def = trimmed(o, "default");
    // An absent nullable reads as true, while every other flag reads as false.
    c.nullable = flag(o, "nullable", true);
    c.autoNumber = flag(o, "autoNumber");
    c.identity = flag(o, "identity");
    c.unique = flag(o, "unique");
    c.indexed = flag(o, "indexed");
    // Generated is set by the member's presence alone, so a non-string value gives generated true
    // with an empty expression.
    c.generated = o.contains(QLatin1String("generated"));
    c.generatedExpr = text(o, "generated");
    // A missing check becomes an empty object, giving a Rule whose fields are all empty.
    c.check = rule(o.value(QLatin1String("check")));
    return c;
}

Index index(const QJsonObject& o)
{
    Index x;
    x.id = text(o, "id");
    x.definition = text(o, "definition");
    // The name is trimmed but the definition is not.
    x.name = trimmed(o, "name");
    x.cols = strings(o.value(QLatin1String("columns")));
    x.unique = flag(o, "unique");
    return x;
}

Tbl table(const QJsonObject& o)
{
    Tbl t;
    t.id = text(o, "id");
    t.schema = text(o, "schema");
    t.name = text(o, "name");
    t.comment = text(o, "comment");
    t.pkName = text(o, "primaryKeyName");
    t.pk = strings(o.value(QLatin1String("primaryKey")));
    // Each non-object element becomes an empty object, which yields a column with an empty id.
    for (const QJsonValue& v : o.value(QLatin1String("columns")).toArray())
        t.cols.append(column(v.toObject()));
    for (const QJsonValue& v : o.value(QLatin1String("checks")).toArray())
        t.checks.append(rule(v));
    for (const QJsonValue& v : o.value(QLatin1String("indexes")).toArray())
        t.indexes.append(index(v.toObject()));
    return t;
}

Rel relationship(const QJsonObject& o)
{
    Rel r;
    r.id = text(o, "id");
    r.name = trimmed(o, "name");
    // A missing end reads as an empty object, leaving its table and columns empty.
    const QJsonObject from = o.value(QLatin1String("from")).toObject();
    const QJsonObject to = o.value(QLatin1String("to")).toObject();
    r.fromTable = text(from, "table");
    r.toTable = text(to, "table");
    r.fromCols = strings(from.value(QLatin1String("columns")));
    r.toCols = strings(to.value(QLatin1String("columns")));
    r.onUpdate = action(o, "onUpdate");
    r.onDelete = action(o, "onDelete");
    return r;
}

} // namespace

QStringList strings(const QJsonValue& value)
{
    QStringList out;
    // A non-array value gives an empty list; each non-string element becomes an empty string.
    for (const QJsonValue& v : value.toArray())
        out.append(v.toString());
    return out;
}

Rule rule(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    // Only id, name, trimmed expression and text are read.
    return Rule{text(o, "id"), text(o, "name"), trimmed(o, "expression"), text(o, "text")};
}

Model parse(const QJsonObject& document)
{
    Model m;
    // A repeated id maps to its first object, as a scan would find it; validation reports it.
    for (const QJsonValue& v : document.value(QLatin1String("tables")).toArray()) {
        m.tables.append(table(v.toObject()));
        // Every table is kept in the list, even one with a repeated id; only the map skips that
        // id. For ids a, b, a, the map is a→0, b→1.
        if (!m.tableAt.contains(m.tables.last().id))
            m.tableAt.insert(m.tables.last().id, m.tables.size() - 1);
    }
    for (const QJsonValue& v : document.value(QLatin1String("relationships")).toArray()) {
        m.rels.append(relationship(v.toObject()));
        if (!m.relAt.contains(m.rels.last().id))
            m.relAt.insert(m.rels.last().id, m.rels.size() - 1);
    }
    return m;
}

const Col* Tbl::col(const QString& id) const
{
    // Returns the first match, or nullptr when no entry has that id.
    for (const Col& c : cols)
        if (c.id == id)
            return &c;
    return nullptr;
}

const Rule* Tbl::rule(const QString& id) const
{
    for (const Rule& r : checks)
        if (r.id == id)
            return &r;
    return nullptr;
}

const Index* Tbl::index(const QString& id) const
{
    for (const Index& x : indexes)
        if (x.id == id)
            return &x;
    return nullptr;
}

const Tbl* Model::table(const QString& id) const
{
    const auto it = tableAt.constFind(id);
    // Resolves through tableAt, so a repeated id gives its first table.
    return it == tableAt.cend() ? nullptr : &tables.at(*it);
}

const Rel* Model::rel(const QString& id) const
{
    const auto it = relAt.constFind(id);
    return it == relAt.cend() ? nullptr : &rels.at(*it);
}

bool Rel::sameShape(const Rel& other) const
{
    // Ids and names are not compared, so a rename alone keeps the same shape. Column lists must
    // match in order, so ["a","b"] and ["b","a"] differ.
    return fromTable == other.fromTable && toTable == other.toTable && fromCols == other.fromCols
        && toCols == other.toCols && onUpdate == other.onUpdate && onDelete == other.onDelete;
}

} // namespace quarn::model::planner
