#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quarn::model::planner {

Model parse(const QJsonObject& document, const QJsonObject& known, const Model& knownModel)
{
    Design m;
    const QJsonArray knownTables = known.value(QLatin1String("tables")).toArray();
    // A repeated id maps to its first object, as a scan would find it; validation reports it.
    for (const QJsonValue& v : document.value(QLatin1String("tables")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto same = knownModel.tableAt.constFind(o.value(QLatin1String("id")).toString());
        if (same != knownModel.tableAt.cend() && knownTables.at(*same) == v)
            m.tables.append(knownModel.tables.at(*same));
        else
            m.tables.append(readTable(o));
    }
    for (const QJsonValue& v : document.value(QLatin1String("relationships")).toArray())
        m.relationships.append(readRelationship(v.toObject()));
    return indexed(std::move(m));
}

Model indexed(Design design)
{
    Model m;
    static_cast<Design&>(m) = std::move(design);
    for (int i = m.tables.size() - 1; i >= 0; --i)
        m.tableAt.insert(m.tables.at(i).id, i);
    for (int i = m.relationships.size() - 1; i >= 0; --i)
        m.relAt.insert(m.relationships.at(i).id, i);
    return m;
}

const Table* Model::table(const QString& id) const
{
    const auto it = tableAt.constFind(id);
    return it == tableAt.cend() ? nullptr : &tables.at(*it);
}

const Relationship* Model::rel(const QString& id) const
{
    const auto it = relAt.constFind(id);
    return it == relAt.cend() ? nullptr : &relationships.at(*it);
}

} // namespace quarn::model::planner
