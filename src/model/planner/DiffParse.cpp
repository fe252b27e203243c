#include "model/planner/DiffModel.h"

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

bool flag(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toBool();
}

QString action(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QStringLiteral("no action");
}

// Columns are the bulk of a design, so each column object is read in one walk over its
// members instead of one lookup per member (half the time on designs of thousands of tables).
Col column(const QJsonObject& o)
{
    Col c;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (key == QLatin1String("id"))
            c.id = v.toString();
        else if (key == QLatin1String("name"))
            c.name = v.toString();
        else if (key == QLatin1String("comment"))
            c.comment = v.toString();
        else if (key == QLatin1String("uniqueName"))
            c.uniqueName = v.toString();
        else if (key == QLatin1String("indexName"))
            c.indexName = v.toString();
        else if (key == QLatin1String("type"))
            c.type = v.toString().trimmed();
        else if (key == QLatin1String("default"))
            c.def = v.toString().trimmed();
        else if (key == QLatin1String("nullable"))
            c.nullable = v.toBool(true);
        else if (key == QLatin1String("autoNumber"))
            c.autoNumber = v.toBool();
        else if (key == QLatin1String("identity"))
            c.identity = v.toBool();
        else if (key == QLatin1String("unique"))
            c.unique = v.toBool();
        else if (key == QLatin1String("indexed"))
            c.indexed = v.toBool();
        else if (key == QLatin1String("check"))
            c.check = rule(v);
        else if (key == QLatin1String("generated")) {
            c.generated = true;  // present at all, whatever its value
            c.generatedExpr = v.toString();
        }
    }
    return c;
}

Index index(const QJsonObject& o)
{
    Index x;
    x.id = text(o, "id");
    x.definition = text(o, "definition");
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
    for (const QJsonValue& v : value.toArray())
        out.append(v.toString());
    return out;
}

Rule rule(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    return Rule{text(o, "id"), text(o, "name"), trimmed(o, "expression"), text(o, "text")};
}

Model parse(const QJsonObject& document, const QJsonObject& known, const Model& knownModel)
{
    Model m;
    const QJsonArray knownTables = known.value(QLatin1String("tables")).toArray();
    // A repeated id maps to its first object, as a scan would find it; validation reports it.
    for (const QJsonValue& v : document.value(QLatin1String("tables")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto same = knownModel.tableAt.constFind(o.value(QLatin1String("id")).toString());
        if (same != knownModel.tableAt.cend() && knownTables.at(*same) == v)
            m.tables.append(knownModel.tables.at(*same));
        else
            m.tables.append(table(o));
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
    return it == tableAt.cend() ? nullptr : &tables.at(*it);
}

const Rel* Model::rel(const QString& id) const
{
    const auto it = relAt.constFind(id);
    return it == relAt.cend() ? nullptr : &rels.at(*it);
}

bool Rel::sameShape(const Rel& other) const
{
    return fromTable == other.fromTable && toTable == other.toTable && fromCols == other.fromCols
        && toCols == other.toCols && onUpdate == other.onUpdate && onDelete == other.onDelete;
}

} // namespace quarn::model::planner
