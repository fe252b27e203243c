#include "common/Db.h"
#include "model/planner/DiffModel.h"

// Indexes: a field's own plain index ("Indexed (duplicates OK)") and the table's index
// objects. An index that exists is never rebuilt: only objects new to the database are
// created, so an index known only by its definition is written out by creation scripts alone.
namespace quarn::model::planner {

using db::ident;

void Builder::dropIndexes(const Table& current, const Table& draft)
{
    for (const Index& x : current.indexes)
        if (!draft.index(x.id))
            step(StepKind::DropIndex, QStringLiteral("Remove the index %1 of %2").arg(x.name, label(draft)),
                 QStringLiteral("DROP INDEX %1").arg(qualified(current.schema, x.name)));
    for (const Column& c : current.columns) {
        const Column* now = draft.column(c.id);
        if (now && c.indexed && !now->indexed && !c.indexName.isEmpty())
            step(StepKind::DropIndex, QStringLiteral("%1 in %2 is no longer indexed").arg(now->name, label(draft)),
                 QStringLiteral("DROP INDEX %1").arg(qualified(current.schema, c.indexName)));
    }
}

void Builder::createIndexes(const Table& table, const Table* current)
{
    const QString name = qualified(table.schema, table.name);
    for (const Column& c : table.columns) {
        const Column* was = current ? current->column(c.id) : nullptr;
        if (!c.indexed || (was && was->indexed))
            continue;
        // PostgreSQL chooses the index name.
        step(StepKind::CreateIndex, QStringLiteral("Index %1 in %2 (duplicates OK)").arg(c.name, label(table)),
             QStringLiteral("CREATE INDEX ON %1 (%2)").arg(name, ident(c.name)));
    }
    for (const Index& x : table.indexes) {
        if (!isNew(x.id))
            continue;
        if (x.columns.isEmpty()) {
            // Only a creation script gets here (validation refuses it in a plan).
            step(StepKind::CreateIndex, QStringLiteral("Index %1 (%2)").arg(x.name, label(table)), x.definition);
            continue;
        }
        QStringList names;
        for (const QString& id : x.columns)
            if (const Column* c = table.column(id))
                names.append(c->name);
        step(StepKind::CreateIndex, QStringLiteral("Index %1 on %2%3")
                 .arg(names.join(QStringLiteral(" + ")), label(table),
                      x.unique.value_or(false) ? QStringLiteral(" (no duplicates)") : QString()),
             QStringLiteral("CREATE %1INDEX %2ON %3 (%4)")
                 .arg(x.unique.value_or(false) ? QStringLiteral("UNIQUE ") : QString(),
                      x.name.isEmpty() ? QString() : ident(x.name) + QLatin1Char(' '), name, colNames(table, x.columns)));
    }
}

} // namespace quarn::model::planner
