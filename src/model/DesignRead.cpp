#include "model/Design.h"

#include <QJsonArray>

namespace quarn::model {

namespace {

// Missing members and members of the wrong JSON type read as their defaults, which is what
// QJsonValue's typed getters give.
QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

QStringList strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out.append(v.toString());
    return out;
}

std::optional<QString> actionRule(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

template <typename T>
QList<T> list(const QJsonValue& value, T (*read)(const QJsonObject&))
{
    QList<T> out;
    for (const QJsonValue& v : value.toArray())
        out.append(read(v.toObject()));
    return out;
}

Rule rule(const QJsonObject& o)
{
    return Rule{text(o, "id"), text(o, "name"), text(o, "expression").trimmed(), text(o, "text"),
                text(o, "definition"), strings(o.value(QLatin1String("columns")))};
}

Unique unique(const QJsonObject& o)
{
    return Unique{text(o, "id"), text(o, "name"), strings(o.value(QLatin1String("columns")))};
}

Index index(const QJsonObject& o)
{
    Index x{text(o, "id"), text(o, "name").trimmed(), text(o, "definition"), strings(o.value(QLatin1String("columns"))), {},
            strings(o.value(QLatin1String("options"))), strings(o.value(QLatin1String("include")))};
    if (const QJsonValue unique = o.value(QLatin1String("unique")); !unique.isUndefined())
        x.unique = unique.toBool();
    return x;
}

End end(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    return End{text(o, "table"), strings(o.value(QLatin1String("columns")))};
}

// Columns are the bulk of a design, so each column object is read in one walk over its
// members instead of one lookup per member (half the time on designs of thousands of tables).
Column column(const QJsonObject& o)
{
    Column c;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (key == QLatin1String("id"))
            c.id = v.toString();
        else if (key == QLatin1String("name"))
            c.name = v.toString();
        else if (key == QLatin1String("type"))
            c.type = v.toString().trimmed();
        else if (key == QLatin1String("baseType"))
            c.baseType = v.toString();
        else if (key == QLatin1String("accessType"))
            c.accessType = v.toString();
        else if (key == QLatin1String("accessName"))
            c.accessName = v.toString();
        else if (key == QLatin1String("accessField"))
            c.accessField = v.toInt();
        else if (key == QLatin1String("comment"))
            c.comment = v.toString();
        else if (key == QLatin1String("default"))
            c.defaultValue = v.toString().trimmed();
        else if (key == QLatin1String("generated"))
            c.generated = v.toString();  // present at all, whatever its value
        else if (key == QLatin1String("uniqueName"))
            c.uniqueName = v.toString();
        else if (key == QLatin1String("indexName"))
            c.indexName = v.toString();
        else if (key == QLatin1String("check"))
            c.check = rule(v.toObject());
        else if (key == QLatin1String("length"))
            c.length = v.toInt();
        else if (key == QLatin1String("precision"))
            c.precision = v.toInt();
        else if (key == QLatin1String("scale"))
            c.scale = v.toInt();
        else if (key == QLatin1String("nullable"))
            c.nullable = v.toBool(true);
        else if (key == QLatin1String("autoNumber"))
            c.autoNumber = v.toBool();
        else if (key == QLatin1String("identity"))
            c.identity = v.toBool();
        else if (key == QLatin1String("always"))
            c.always = v.toBool();
        else if (key == QLatin1String("unique"))
            c.unique = v.toBool();
        else if (key == QLatin1String("indexed"))
            c.indexed = v.toBool();
    }
    return c;
}

} // namespace

Table readTable(const QJsonObject& o)
{
    Table t;
    t.id = text(o, "id");
    t.schema = text(o, "schema");
    t.name = text(o, "name");
    t.comment = text(o, "comment");
    t.primaryKeyName = text(o, "primaryKeyName");
    t.columns = list(o.value(QLatin1String("columns")), column);
    t.primaryKey = strings(o.value(QLatin1String("primaryKey")));
    if (const QJsonValue uniques = o.value(QLatin1String("uniques")); uniques.isArray())
        t.uniques = list(uniques, unique);
    t.checks = list(o.value(QLatin1String("checks")), rule);
    t.indexes = list(o.value(QLatin1String("indexes")), index);
    t.accessName = text(o, "accessName");
    if (const QJsonValue rows = o.value(QLatin1String("rows")); rows.isDouble())
        t.rows = rows.toInteger();
    return t;
}

Relationship readRelationship(const QJsonObject& o)
{
    return Relationship{text(o, "id"), text(o, "name").trimmed(), end(o.value(QLatin1String("from"))),
                        end(o.value(QLatin1String("to"))), actionRule(o, "onUpdate"), actionRule(o, "onDelete")};
}

Design readDesign(const QJsonObject& document)
{
    return Design{list(document.value(QLatin1String("tables")), readTable),
                  list(document.value(QLatin1String("relationships")), readRelationship)};
}

} // namespace quarn::model
