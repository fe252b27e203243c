#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <memory>

namespace quarn::model::planner {

namespace {

// Reading is most of the cost of planning a large design, and its tables are read apart
// from one another: a design this large is read in two halves at once.
constexpr qsizetype kTablesReadApart = 2000;

} // namespace

Model parse(const QJsonObject& document, const QJsonObject& known, const Model& knownModel)
{
    Design m;
    const QJsonArray tables = document.value(QLatin1String("tables")).toArray();
    const QJsonArray knownTables = known.value(QLatin1String("tables")).toArray();
    // A repeated id maps to its first object, as a scan would find it; validation reports it.
    m.tables.resize(tables.size());
    Table* out = m.tables.data();
    const auto read = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const QJsonValue v = tables.at(i);
            const QJsonObject o = v.toObject();
            const auto same = knownModel.tableAt.constFind(o.value(QLatin1String("id")).toString());
            if (same != knownModel.tableAt.cend() && knownTables.at(*same) == v)
                out[i] = knownModel.tables.at(*same);
            else
                out[i] = readTable(o);
        }
    };
    const auto relationships = [&] {
        for (const QJsonValue& v : document.value(QLatin1String("relationships")).toArray())
            m.relationships.append(readRelationship(v.toObject()));
    };
    if (tables.size() < kTablesReadApart) {
        read(0, tables.size());
        relationships();
    } else {
        const qsizetype half = tables.size() / 2;
        const std::unique_ptr<QThread> other(QThread::create(read, half, tables.size()));
        other->start();
        // A thread the system would not give: the second half is read here too.
        const bool started = other->isRunning() || other->isFinished();
        read(0, half);
        relationships();
        other->wait();
        if (!started)
            read(half, tables.size());
    }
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
