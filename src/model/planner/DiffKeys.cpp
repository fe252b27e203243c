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

QString plainNames(const Tbl& table, const QStringList& ids)
{
    QStringList names;
    for (const QString& id : ids)
        if (const Col* c = table.col(id))
            names.append(c->name);
    return names.join(QStringLiteral(" + "));
}

// The referencing side of a kept relationship whose referenced columns are `to` of `table`.
const Tbl* keptUser(const Builder& b, const QString& table, const QSet<QString>& to)
{
    for (const Rel& r : b.m_cur.rels)
        if (r.toTable == table && QSet<QString>(r.toCols.cbegin(), r.toCols.cend()) == to && b.kept(r))
            if (const Tbl* from = b.m_draft.table(r.fromTable))
                return from;
    return nullptr;
}

} // namespace

std::optional<qint64> Builder::duplicates(const Tbl& current, const QStringList& ids)
{
    QStringList names;
    for (const QString& id : ids) {
        const Col* c = current.col(id);
        if (!c)
            return 0;  // a new column holds no data yet
        names.append(ident(c->name));
    }
    const Probe p = probe(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 GROUP BY %2 HAVING count(*) > 1 LIMIT %3) s")
                              .arg(qualified(current.schema, current.name), names.join(QStringLiteral(", ")),
                                   QString::number(kGroupLimit)));
    if (!p.ok)
        return std::nullopt;
    return p.values.value(0).toLongLong();
}

bool Builder::dropPrimaryKey(const Tbl& current, const Tbl& draft)
{
    if (current.pk == draft.pk || current.pk.isEmpty())
        return true;
    if (const Tbl* user = keptUser(*this, current.id, QSet<QString>(current.pk.cbegin(), current.pk.cend()))) {
        fail(QStringLiteral("The primary key of %1 is used by the relationship with %2. Remove that relationship before changing the key.")
                 .arg(label(draft), label(*user)));
        return false;
    }
    // A table that keeps no key at all gets none back.
    const QString say = draft.pk.isEmpty() ? QStringLiteral("Remove the primary key of %1")
                                           : QStringLiteral("Remove the primary key of %1 (it is set up again below)");
    step(say.arg(label(draft)),
         QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
             .arg(qualified(draft.schema, draft.name), ident(m_pkName.value(current.id, current.pkName))));
    return true;
}

bool Builder::dropUniques(const Tbl& current, const Tbl& draft)
{
    for (const Col& c : current.cols) {
        const Col* now = draft.col(c.id);
        if (!c.unique || c.uniqueName.isEmpty() || !now || now->unique)
            continue;
        if (const Tbl* user = keptUser(*this, current.id, {c.id})) {
            fail(QStringLiteral("%1 in %2 is used by the relationship with %3, which needs it to have no duplicates.")
                     .arg(now->name, label(draft), label(*user)));
            return false;
        }
        step(QStringLiteral("%1 in %2 may have duplicates").arg(now->name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(c.uniqueName)));
    }
    return true;
}

void Builder::addPrimaryKey(const Tbl& current, const Tbl& draft)
{
    if (current.pk == draft.pk || draft.pk.isEmpty())
        return;
    const QString names = plainNames(draft, draft.pk);
    const auto n = duplicates(current, draft.pk);
    if (n && *n > 0)
        warn(QStringLiteral("stop"), QStringLiteral("%1 cannot be the primary key of %2 yet: %3 appear more than once.")
                                         .arg(names, label(draft), rows(*n, QStringLiteral("value"), QStringLiteral("values"))));
    step(QStringLiteral("%1 becomes the primary key of %2").arg(names, label(draft)),
         QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (%2)").arg(qualified(draft.schema, draft.name), colNames(draft, draft.pk)));
}

void Builder::addUniques(const Tbl& current, const Tbl& draft)
{
    for (const Col& c : draft.cols) {
        const Col* was = current.col(c.id);
        if (!c.unique || (was && was->unique && !was->uniqueName.isEmpty()))
            continue;
        const auto n = duplicates(current, {c.id});
        if (n && *n > 0)
            warn(QStringLiteral("stop"), QStringLiteral("%1 in %2 cannot be set to no duplicates yet: %3 appear more than once.")
                                             .arg(c.name, label(draft), rows(*n, QStringLiteral("value"), QStringLiteral("values"))));
        step(QStringLiteral("%1 in %2 allows no duplicates").arg(c.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 ADD UNIQUE (%2)").arg(qualified(draft.schema, draft.name), ident(c.name)));
    }
}

} // namespace quarn::model::planner
