#include "model/Compare.h"

#include <QHash>
#include <QJsonArray>

namespace quarn::model {

namespace {

QJsonObject byName(const QJsonArray& items, const QString& name)
{
    for (const QJsonValue& item : items) {
        const QJsonObject object = item.toObject();
        if (object.value("name").toString() == name)
            return object;
    }
    return {};
}

// Embeds the source id, so two new objects (even ones new on screen) never share an id.
QString newId(char kind, const QJsonValue& sourceId)
{
    return QStringLiteral("new-%1:%2").arg(QString(QLatin1Char(kind)), sourceId.toString());
}

// The matched object's id, or a new one when nothing matched.
QString matchedId(const QJsonObject& match, char kind, const QJsonValue& sourceId)
{
    return match.isEmpty() ? newId(kind, sourceId) : match.value("id").toString();
}

QJsonArray mapIds(const QHash<QString, QString>& ids, const QJsonArray& list)
{
    QJsonArray mapped;
    for (const QJsonValue& id : list)
        mapped.append(ids.value(id.toString(), id.toString()));
    return mapped;
}

// Names the database gave (constraint and index names, identity) follow the target.
void takeMember(QJsonObject& to, const QJsonObject& from, const QString& key)
{
    if (from.contains(key))
        to.insert(key, from.value(key));
    else
        to.remove(key);
}

QString tableKey(const QJsonObject& table)
{
    return table.value("schema").toString() + QChar(31) + table.value("name").toString();
}

QJsonObject mapColumn(QJsonObject c, const QJsonObject& tc, QHash<QString, QString>& ids)
{
    const QString cid = matchedId(tc, 'c', c.value("id"));
    ids.insert(c.value("id").toString(), cid);
    c.insert("id", cid);
    c.insert("identity", tc.value("identity").toBool());
    takeMember(c, tc, "uniqueName");
    takeMember(c, tc, "indexName");
    if (c.value("check").isObject()) {
        QJsonObject k = c.value("check").toObject();
        const QJsonObject tk = tc.value("check").toObject();
        k.insert("id", matchedId(tk, 'k', k.value("id")));
        if (!tk.isEmpty())
            k.insert("name", tk.value("name"));
        k.insert("columns", mapIds(ids, k.value("columns").toArray()));
        c.insert("check", k);
    }
    return c;
}

QJsonObject mapTable(QJsonObject t, const QJsonObject& tt, QHash<QString, QString>& ids,
                     QList<QString>* notes)
{
    const QString tid = matchedId(tt, 't', t.value("id"));
    ids.insert(t.value("id").toString(), tid);
    t.insert("id", tid);
    takeMember(t, tt, "primaryKeyName");

    const QJsonArray targetColumns = tt.value("columns").toArray();
    QJsonArray columns;
    for (const QJsonValue& c : t.value("columns").toArray()) {
        const QJsonObject column = c.toObject();
        columns.append(mapColumn(column, byName(targetColumns, column.value("name").toString()), ids));
    }
    t.insert("columns", columns);
    t.insert("primaryKey", mapIds(ids, t.value("primaryKey").toArray()));

    const QJsonArray targetChecks = tt.value("checks").toArray();
    QJsonArray checks;
    for (const QJsonValue& value : t.value("checks").toArray()) {
        QJsonObject k = value.toObject();
        k.insert("id", matchedId(byName(targetChecks, k.value("name").toString()), 'k', k.value("id")));
        k.insert("columns", mapIds(ids, k.value("columns").toArray()));
        checks.append(k);
    }
    t.insert("checks", checks);

    const QJsonArray targetIndexes = tt.value("indexes").toArray();
    QJsonArray indexes;
    for (const QJsonValue& value : t.value("indexes").toArray()) {
        QJsonObject x = value.toObject();
        const QJsonObject tx = byName(targetIndexes, x.value("name").toString());
        // Known only by its definition, which names the source's table: the planner cannot
        // rebuild it, so the user is told to.
        if (tx.isEmpty() && x.value("columns").toArray().isEmpty()) {
            if (notes)
                notes->append(QStringLiteral("The index %1 of %2 uses an expression; create it by hand: %3")
                                  .arg(x.value("name").toString(), t.value("name").toString(),
                                       x.value("definition").toString()));
            continue;
        }
        x.insert("id", matchedId(tx, 'i', x.value("id")));
        x.insert("columns", mapIds(ids, x.value("columns").toArray()));
        indexes.append(x);
    }
    t.insert("indexes", indexes);
    return t;
}

QJsonObject mapSide(QJsonObject side, const QHash<QString, QString>& ids)
{
    side.insert("table", ids.value(side.value("table").toString()));
    side.insert("columns", mapIds(ids, side.value("columns").toArray()));
    return side;
}

} // namespace

QJsonObject mapOnto(const QJsonObject& source, const QJsonObject& target, QList<QString>* notes)
{
    QHash<QString, QJsonObject> targetTables;
    for (const QJsonValue& value : target.value("tables").toArray()) {
        const QString key = tableKey(value.toObject());
        if (!targetTables.contains(key))  // the first of a name wins, as everywhere else
            targetTables.insert(key, value.toObject());
    }
    // Looked up once per source relationship: a linear search would make large designs
    // quadratic. The first of a name wins, as in byName.
    QHash<QString, QJsonObject> targetRels;
    for (const QJsonValue& value : target.value("relationships").toArray()) {
        const QString name = value.toObject().value("name").toString();
        if (!targetRels.contains(name))
            targetRels.insert(name, value.toObject());
    }

    QHash<QString, QString> ids;  // source id to result id, for tables and columns
    QJsonArray tables;
    for (const QJsonValue& value : source.value("tables").toArray()) {
        const QJsonObject s = value.toObject();
        tables.append(mapTable(s, targetTables.value(tableKey(s)), ids, notes));
    }

    QJsonArray rels;
    for (const QJsonValue& value : source.value("relationships").toArray()) {
        QJsonObject r = value.toObject();
        r.insert("id", matchedId(targetRels.value(r.value("name").toString()), 'r', r.value("id")));
        r.insert("from", mapSide(r.value("from").toObject(), ids));
        r.insert("to", mapSide(r.value("to").toObject(), ids));
        rels.append(r);
    }
    return QJsonObject{{"tables", tables}, {"relationships", rels}};
}

} // namespace quarn::model
