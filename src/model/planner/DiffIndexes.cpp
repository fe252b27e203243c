#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QRegularExpression>

// Indexes: a field's own plain index ("Indexed (duplicates OK)") and the table's index
// objects. An index that changes under its name is taken down and built again.
namespace quarn::model::planner {

using db::ident;

bool sameIndex(const Index& was, const Index& now)
{
    // A definition is the database's own text; the client sends it back as it got it.
    return was.columns == now.columns && was.unique.value_or(false) == now.unique.value_or(false)
        && was.include == now.include && was.options.join(QChar(0x1f)) == now.options.join(QChar(0x1f))
        && (was.definition.isEmpty() || now.definition.isEmpty() || was.definition == now.definition);
}

bool indexOptionShaped(const QString& options)
{
    // COLLATE name, an operator class, ASC or DESC, NULLS FIRST or LAST: each optional, in
    // that order, names plain or quoted and perhaps with their schema.
    static const QRegularExpression shape(QStringLiteral(
        R"(^(COLLATE ((?:"(?:[^"]|"")+"|\w+)\.)?(?:"(?:[^"]|"")+"|\w+))?\s*)"
        R"((((?:"(?:[^"]|"")+"|\w+)\.)?(?:"(?:[^"]|"")+"|\w+))?\s*(ASC|DESC)?\s*(NULLS (FIRST|LAST))?$)"));
    return options.size() <= 300 && shape.match(options).hasMatch();
}

void Builder::dropIndexes(const Table& current, const Table& draft)
{
    for (const Index& x : current.indexes)
        if (const Index* now = draft.index(x.id); !now || !sameIndex(x, *now))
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
    for (const Column& c : table.columns) {
        const Column* was = current ? current->column(c.id) : nullptr;
        if (!c.indexed || (was && was->indexed))
            continue;
        // Without a name of the draft's, PostgreSQL chooses one.
        step(StepKind::CreateIndex, QStringLiteral("Index %1 in %2 (duplicates OK)").arg(c.name, label(table)),
             QStringLiteral("CREATE INDEX %1ON %2 (%3)")
                 .arg(c.indexName.isEmpty() ? QString() : ident(c.indexName) + QLatin1Char(' '),
                      qualified(table.schema, table.name), ident(c.name)));
    }
    for (const Index& x : table.indexes) {
        const Index* was = current ? current->index(x.id) : nullptr;
        if (was && sameIndex(*was, x))
            continue;
        if (x.columns.isEmpty()) {
            // Known by its definition only: validation let only a single CREATE INDEX through.
            step(StepKind::CreateIndex, QStringLiteral("Index %1 (%2)").arg(x.name, label(table)), x.definition);
            continue;
        }
        QStringList names;
        QStringList keys;
        for (int i = 0; i < x.columns.size(); ++i)
            if (const Column* c = table.column(x.columns.at(i))) {
                names.append(c->name);
                const QString options = x.options.value(i);
                keys.append(options.isEmpty() ? ident(c->name) : ident(c->name) + QLatin1Char(' ') + options);
            }
        step(StepKind::CreateIndex, QStringLiteral("Index %1 on %2%3")
                 .arg(names.join(QStringLiteral(" + ")), label(table),
                      x.unique.value_or(false) ? QStringLiteral(" (no duplicates)") : QString()),
             QStringLiteral("CREATE %1INDEX %2ON %3 (%4)%5")
                 .arg(x.unique.value_or(false) ? QStringLiteral("UNIQUE ") : QString(),
                      x.name.isEmpty() ? QString() : ident(x.name) + QLatin1Char(' '), qualified(table.schema, table.name),
                      keys.join(QStringLiteral(", ")),
                      x.include.isEmpty() ? QString() : QStringLiteral(" INCLUDE (%1)").arg(colNames(table, x.include))));
    }
}

} // namespace quarn::model::planner
