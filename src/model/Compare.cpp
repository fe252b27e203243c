#include "model/Compare.h"

#include "model/Design.h"

#include <QHash>

namespace quarn::model {

namespace {

template <typename T>
const T* byName(const QList<T>& items, const QString& name)
{
    for (const T& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

// Embeds the source id, so two new objects (even ones new on screen) never share an id.
QString newId(char kind, const QString& sourceId)
{
    return QStringLiteral("new-%1:%2").arg(QString(QLatin1Char(kind)), sourceId);
}

// The matched object's id, or a new one when nothing matched.
template <typename T>
QString matchedId(const T* match, char kind, const QString& sourceId)
{
    return match ? match->id : newId(kind, sourceId);
}

void mapIds(const QHash<QString, QString>& ids, QStringList& list)
{
    for (QString& id : list)
        id = ids.value(id, id);
}

QString tableKey(const Table& table)
{
    return table.schema + QChar(31) + table.name;
}

// Names the database gave (constraint and index names, identity) follow the target where
// it has the object; one the target lacks is made under the source's name.
void mapColumn(Column& c, const Column* tc, QHash<QString, QString>& ids)
{
    const QString cid = matchedId(tc, 'c', c.id);
    ids.insert(c.id, cid);
    c.id = cid;
    c.identity = tc && tc->identity.value_or(false);
    if (tc && tc->unique)
        c.uniqueName = tc->uniqueName;
    if (tc && tc->indexed)
        c.indexName = tc->indexName;
    if (c.check.expression.isEmpty())
        return;
    const Rule* tk = tc && !tc->check.expression.isEmpty() ? &tc->check : nullptr;
    c.check.id = matchedId(tk, 'k', c.check.id);
    if (tk)
        c.check.name = tk->name;
    mapIds(ids, c.check.columns);
}

void mapTable(Table& t, const Table* tt, QHash<QString, QString>& ids, QList<QString>* notes)
{
    const QString tid = matchedId(tt, 't', t.id);
    ids.insert(t.id, tid);
    t.id = tid;
    t.primaryKeyName = tt ? tt->primaryKeyName : QString();

    const QList<Column> noColumns;
    for (Column& c : t.columns)
        mapColumn(c, byName(tt ? tt->columns : noColumns, c.name), ids);
    mapIds(ids, t.primaryKey);

    const QList<Rule> noRules;
    for (Rule& k : t.checks) {
        k.id = matchedId(byName(tt ? tt->checks : noRules, k.name), 'k', k.id);
        mapIds(ids, k.columns);
    }

    const QList<Unique> noUniques;
    if (t.uniques)
        for (Unique& u : *t.uniques) {
            u.id = matchedId(byName(tt && tt->uniques ? *tt->uniques : noUniques, u.name), 'u', u.id);
            mapIds(ids, u.columns);
        }

    const QList<Index> noIndexes;
    QList<Index> indexes;
    for (Index x : std::as_const(t.indexes)) {
        const Index* tx = byName(tt ? tt->indexes : noIndexes, x.name);
        // Known only by its definition, which names the source's table: it is built from that
        // text only where the target has the table under the same name.
        if (!tx && x.columns.isEmpty() && !tt) {
            if (notes)
                notes->append(QStringLiteral("The index %1 of %2 uses an expression; create it by hand: %3")
                                  .arg(x.name, t.name, x.definition));
            continue;
        }
        x.id = matchedId(tx, 'i', x.id);
        mapIds(ids, x.columns);
        mapIds(ids, x.include);
        indexes.append(x);
    }
    t.indexes = indexes;
}

} // namespace

QJsonObject mapOnto(const QJsonObject& source, const QJsonObject& target, QList<QString>* notes)
{
    const Design from = readDesign(source);
    const Design onto = readDesign(target);
    QHash<QString, const Table*> targetTables;
    for (const Table& table : onto.tables)
        if (!targetTables.contains(tableKey(table)))  // the first of a name wins, as everywhere else
            targetTables.insert(tableKey(table), &table);
    // Looked up once per source relationship: a linear search would make large designs
    // quadratic. The first of a name wins, as in byName.
    QHash<QString, const Relationship*> targetRels;
    for (const Relationship& rel : onto.relationships)
        if (!targetRels.contains(rel.name))
            targetRels.insert(rel.name, &rel);

    Design mapped = from;
    QHash<QString, QString> ids;  // source id to result id, for tables and columns
    for (Table& t : mapped.tables)
        mapTable(t, targetTables.value(tableKey(t)), ids, notes);
    for (Relationship& r : mapped.relationships) {
        r.id = matchedId(targetRels.value(r.name), 'r', r.id);
        for (End* end : {&r.from, &r.to}) {
            end->table = ids.value(end->table);
            mapIds(ids, end->columns);
        }
    }
    return designJson(mapped);
}

} // namespace quarn::model
