/*
 * Plans the changes to a table's primary key and to its single-field and combined no-duplicates
 * constraints, as drop steps and add steps. The drops compare the current table with the draft and
 * emit ALTER TABLE … DROP CONSTRAINT steps. Each add step also registers a data check through
 * checkDuplicates(). Once the plan is made, that check counts the groups of existing rows that
 * share the key's values, and any such group turns into a Stop warning. A constraint name left
 * empty goes to PostgreSQL through named(), so the server chooses the name.
 */
#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// Primary keys, no-duplicates fields and no-duplicates combinations of a table that exists
// on both sides. A relationship that rests on a key or unique constraint that goes is taken
// down before it and set up again at the end (see kept()).
namespace quarn::model::planner {

using db::ident;

namespace {

// As many groups as count() counts rows: enough to say "more than a million".
constexpr qint64 kGroupLimit = 1000001;

// Ids with no column in the table are skipped, so ids {a, x} with only a present give just that
// field's name.
QString plainNames(const Table& table, const QStringList& ids)
{
    QStringList names;
    for (const QString& id : ids)
        if (const Column* c = table.column(id))
            names.append(c->name);
    return names.join(QStringLiteral(" + "));
}

} // namespace

QString named(const QString& name)
{
    return name.isEmpty() ? QString() : QStringLiteral("CONSTRAINT %1 ").arg(ident(name));
}

void Builder::checkDuplicates(const Table& current, const QStringList& ids, const std::function<void(DataChecks&, qint64)>& found)
{
    QStringList names;
    for (const QString& id : ids) {
        const Column* c = current.column(id);
        // Returning here registers no check at all, so a key or combination that includes a new
        // column is never counted.
        if (!c)
            return;  // a new column holds no data yet
        names.append(ident(c->name));
    }
    // The inner LIMIT caps the count at kGroupLimit, so a table with two million duplicate groups
    // reports 1000001.
    const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 GROUP BY %2 HAVING count(*) > 1 LIMIT %3) s")
                            .arg(qualified(current.schema, current.name), names.join(QStringLiteral(", ")),
                                 QString::number(kGroupLimit));
    check([sql, found](DataChecks& checks) {
        const Probe p = checks.probe(sql);
        // A probe that failed or was skipped gives no warning; `found` runs only for a positive
        // count.
        if (p.ok && p.values.value(0).toLongLong() > 0)
            found(checks, p.values.value(0).toLongLong());
    });
}

bool Builder::dropPrimaryKey(const Table& current, const Table& draft)
{
    // No step when the key is unchanged or when there was no key to drop; the stage still reports
    // success.
    if (current.primaryKey == draft.primaryKey || current.primaryKey.isEmpty())
        return true;
    // A table that keeps no key at all gets none back.
    const QString say = draft.primaryKey.isEmpty() ? QStringLiteral("Remove the primary key of %1")
                                           : QStringLiteral("Remove the primary key of %1 (it is set up again below)");
    // m_pkName holds the key's name after the renames planned so far, and falls back to the name
    // read from the database.
    step(StepKind::Change, say.arg(label(draft)),
         QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
             .arg(qualified(draft.schema, draft.name), ident(m_pkName.value(current.id, current.primaryKeyName))));
    return true;
}

bool Builder::dropUniques(const Table& current, const Table& draft)
{
    for (const Column& c : current.columns) {
        const Column* now = draft.column(c.id);
        // Only named constraints of fields still in the draft are dropped, and only when the draft
        // no longer marks them unique.
        if (!c.unique || c.uniqueName.isEmpty() || !now || now->unique)
            continue;
        step(StepKind::Change, QStringLiteral("%1 in %2 may have duplicates").arg(now->name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(c.uniqueName)));
    }
    // Only combinations of two or more fields are handled here; single-field ones are handled by
    // the loop above.
    for (const Unique& u : current.uniques.value_or(QList<Unique>()))
        if (u.columns.size() > 1 && uniqueGoes(draft, u))
            step(StepKind::Change, QStringLiteral("%1 in %2 may have duplicates").arg(plainNames(current, u.columns), label(draft)),
                 QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(u.name)));
    return true;
}

bool uniqueGoes(const Table& draft, const Unique& unique)
{
    // A draft without the list leaves the combinations as they are.
    if (!draft.uniques)
        return false;
    // The comparison of column lists is order-sensitive, so reordering the fields counts as a
    // change and the constraint is dropped.
    for (const Unique& u : *draft.uniques)
        if (u.id == unique.id)
            return u.columns != unique.columns;
    // An id missing from the draft's list means the combination goes.
    return true;
}

void Builder::addCombinedUniques(const Table* current, const Table& draft)
{
    for (const Unique& u : draft.uniques.value_or(QList<Unique>())) {
        if (u.columns.size() < 2)
            continue;
        const Unique* was = nullptr;
        // The loop does not stop at the first match, so when ids repeat, the last matching
        // combination is taken.
        for (const Unique& w : current ? current->uniques.value_or(QList<Unique>()) : QList<Unique>())
            if (w.id == u.id)
                was = &w;
        const QString table = qualified(draft.schema, draft.name);
        // With the same fields, the combination at most gets a rename; an empty draft name keeps
        // the existing name.
        if (was && was->columns == u.columns) {
            if (!u.name.isEmpty() && u.name != was->name)
                step(StepKind::Change, QStringLiteral("Rename the no-duplicates rule %1 of %2").arg(was->name, label(draft)),
                     QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3").arg(table, ident(was->name), ident(u.name)));
            continue;
        }
        const QString names = plainNames(draft, u.columns);
        const QString shown = label(draft);
        // A new table has no rows, so only the step is planned.
        if (current)
            checkDuplicates(*current, u.columns, [names, shown](DataChecks& checks, qint64 n) {
                checks.warn(WarningLevel::Stop, QStringLiteral("%1 in %2 cannot be set to no duplicates yet: %3 appear more than once.")
                                                    .arg(names, shown, rows(n, QStringLiteral("combination"), QStringLiteral("combinations"))));
            });
        step(StepKind::Change, QStringLiteral("%1 in %2 allow no duplicates (the combination)").arg(names, shown),
             QStringLiteral("ALTER TABLE %1 ADD %2UNIQUE (%3)").arg(table, named(u.name), colNames(draft, u.columns)));
    }
}

void Builder::addPrimaryKey(const Table& current, const Table& draft)
{
    // Nothing is added when the key is unchanged or when the draft has no key.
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
    addCombinedUniques(&current, draft);
    for (const Column& c : draft.columns) {
        const Column* was = current.column(c.id);
        // A field is skipped only when it was already unique under a known constraint name; one
        // that was unique without a name gets the ADD step and the check again.
        if (!c.unique || (was && was->unique && !was->uniqueName.isEmpty()))
            continue;
        const QString name = c.name;
        const QString table = label(draft);
        checkDuplicates(current, {c.id}, [name, table](DataChecks& checks, qint64 n) {
            checks.warn(WarningLevel::Stop, QStringLiteral("%1 in %2 cannot be set to no duplicates yet: %3 appear more than once.")
                                                .arg(name, table, rows(n, QStringLiteral("value"), QStringLiteral("values"))));
        });
        step(StepKind::Change, QStringLiteral("%1 in %2 allows no duplicates").arg(c.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 ADD %2UNIQUE (%3)").arg(qualified(draft.schema, draft.name), named(c.uniqueName), ident(c.name)));
    }
}

} // namespace quarn::model::planner
