#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// Primary keys and no-duplicates fields of a table that exists on both sides. A key or
// unique constraint that a kept foreign key rests on cannot be dropped (PostgreSQL refuses),
// so such a change is refused with a message instead.
namespace quarn::model::planner {

using db::ident;

namespace {

// As many groups as count() counts rows: enough to say "more than a million".
constexpr qint64 kGroupLimit = 1000001;

QString plainNames(const Table& table, const QStringList& ids)
{
    QStringList names;
    for (const QString& id : ids)
        if (const Column* c = table.column(id))
            names.append(c->name);
    return names.join(QStringLiteral(" + "));
}

// The referencing side of a kept relationship whose referenced columns are `to` of `table`.
const Table* keptUser(const Builder& b, const QString& table, const QSet<QString>& to)
{
    for (const Relationship& r : b.m_cur.relationships)
        if (r.to.table == table && QSet<QString>(r.to.columns.cbegin(), r.to.columns.cend()) == to && b.kept(r))
            if (const Table* from = b.m_draft.table(r.from.table))
                return from;
    return nullptr;
}

} // namespace

void Builder::checkDuplicates(const Table& current, const QStringList& ids, const std::function<void(DataChecks&, qint64)>& found)
{
    QStringList names;
    for (const QString& id : ids) {
        const Column* c = current.column(id);
        if (!c)
            return;  // a new column holds no data yet
        names.append(ident(c->name));
    }
    const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 GROUP BY %2 HAVING count(*) > 1 LIMIT %3) s")
                            .arg(qualified(current.schema, current.name), names.join(QStringLiteral(", ")),
                                 QString::number(kGroupLimit));
    check([sql, found](DataChecks& checks) {
        const Probe p = checks.probe(sql);
        if (p.ok && p.values.value(0).toLongLong() > 0)
            found(checks, p.values.value(0).toLongLong());
    });
}

bool Builder::dropPrimaryKey(const Table& current, const Table& draft)
{
    if (current.primaryKey == draft.primaryKey || current.primaryKey.isEmpty())
        return true;
    if (const Table* user = keptUser(*this, current.id, QSet<QString>(current.primaryKey.cbegin(), current.primaryKey.cend()))) {
        fail(QStringLiteral("The primary key of %1 is used by the relationship with %2. Remove that relationship before changing the key.")
                 .arg(label(draft), label(*user)));
        return false;
    }
    // A table that keeps no key at all gets none back.
    const QString say = draft.primaryKey.isEmpty() ? QStringLiteral("Remove the primary key of %1")
                                           : QStringLiteral("Remove the primary key of %1 (it is set up again below)");
    step(StepKind::Change, say.arg(label(draft)),
         QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
             .arg(qualified(draft.schema, draft.name), ident(m_pkName.value(current.id, current.primaryKeyName))));
    return true;
}

bool Builder::dropUniques(const Table& current, const Table& draft)
{
    for (const Column& c : current.columns) {
        const Column* now = draft.column(c.id);
        if (!c.unique || c.uniqueName.isEmpty() || !now || now->unique)
            continue;
        if (const Table* user = keptUser(*this, current.id, {c.id})) {
            fail(QStringLiteral("%1 in %2 is used by the relationship with %3, which needs it to have no duplicates.")
                     .arg(now->name, label(draft), label(*user)));
            return false;
        }
        step(StepKind::Change, QStringLiteral("%1 in %2 may have duplicates").arg(now->name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(c.uniqueName)));
    }
    return true;
}

void Builder::addPrimaryKey(const Table& current, const Table& draft)
{
    if (current.primaryKey == draft.primaryKey || draft.primaryKey.isEmpty())
        return;
    const QString names = plainNames(draft, draft.primaryKey);
    const QString table = label(draft);
    checkDuplicates(current, draft.primaryKey, [names, table](DataChecks& checks, qint64 n) {
        checks.warn(WarningLevel::Stop, QStringLiteral("%1 cannot be the primary key of %2 yet: %3 appear more than once.")
                                            .arg(names, table, rows(n, QStringLiteral("value"), QStringLiteral("values"))));
    });
    step(StepKind::Change, QStringLiteral("%1 becomes the primary key of %2").arg(names, label(draft)),
         QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (%2)").arg(qualified(draft.schema, draft.name), colNames(draft, draft.primaryKey)));
}

void Builder::addUniques(const Table& current, const Table& draft)
{
    for (const Column& c : draft.columns) {
        const Column* was = current.column(c.id);
        if (!c.unique || (was && was->unique && !was->uniqueName.isEmpty()))
            continue;
        const QString name = c.name;
        const QString table = label(draft);
        checkDuplicates(current, {c.id}, [name, table](DataChecks& checks, qint64 n) {
            checks.warn(WarningLevel::Stop, QStringLiteral("%1 in %2 cannot be set to no duplicates yet: %3 appear more than once.")
                                                .arg(name, table, rows(n, QStringLiteral("value"), QStringLiteral("values"))));
        });
        step(StepKind::Change, QStringLiteral("%1 in %2 allows no duplicates").arg(c.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 ADD UNIQUE (%2)").arg(qualified(draft.schema, draft.name), ident(c.name)));
    }
}

} // namespace quarn::model::planner
