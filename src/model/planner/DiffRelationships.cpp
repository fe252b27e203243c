/*
 * Plans foreign key changes in two passes that share the kept() test: dropRelationships emits a
 * drop step for each current relationship that is not kept, and addRelationships walks the draft,
 * only renaming a kept constraint and otherwise adding the key with fkSql. kept() holds when the
 * draft still has the relationship by id with the same shape and keyGoes() finds that no key or
 * unique it could rest on goes away. Before each add, a data check is queued that counts existing
 * rows without a matching "one" row, and a count of one or more becomes a Stop warning.
 */
#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// Relationships (foreign keys). Those that go or change come down in the first stage and
// are set up again in the last, when every table, column and key they rest on is in place.
namespace quarn::model::planner {

using db::ident;

namespace {

// The cascade settings in the words of the relationships window.
QString actionWords(const QString& word)
{
    // Any word other than these three reads "no".
    if (word == QLatin1String("cascade"))
        return QStringLiteral("yes");
    if (word == QLatin1String("set null"))
        return QStringLiteral("empty the field");
    if (word == QLatin1String("set default"))
        return QStringLiteral("use the default");
    return QStringLiteral("no");
}

} // namespace

// rel is a current relationship; it is looked up in the draft by id, so one the draft no longer
// has is never kept.
bool Builder::kept(const Relationship& rel) const
{
    const Relationship* now = m_draft.rel(rel.id);
    return now && now->sameShape(rel) && !keyGoes(rel);
}

// A referenced table missing on either side counts as going. Example: the relationship points at
// [id], the old key is [id] and the new key is [id, x]; the keys differ and match the columns, so
// it goes.
bool Builder::keyGoes(const Relationship& rel) const
{
    const Table* was = m_cur.table(rel.to.table);
    const Table* now = m_draft.table(rel.to.table);
    if (!was || !now)
        return true;
    // The foreign key rests on one of the key and the unique constraints with its columns,
    // whichever the database chose: any of them going takes it down.
    bool goes = was->primaryKey != now->primaryKey && sameIds(rel.to.columns, was->primaryKey);
    // A unique on a single column is kept as a flag on the column, so it is looked up there, and a
    // column that disappears counts as losing it.
    if (rel.to.columns.size() == 1) {
        const Column* field = was->column(rel.to.columns.first());
        const Column* after = field ? now->column(field->id) : nullptr;
        goes = goes || (field && field->unique && (!after || !after->unique));
    }
    // Only uniques of two or more columns are checked here, since single-column ones were covered
    // by the flags above.
    if (was->uniques)
        for (const Unique& u : *was->uniques)
            goes = goes || (u.columns.size() > 1 && sameIds(u.columns, rel.to.columns) && uniqueGoes(*now, u));
    return goes;
}

void Builder::dropRelationships()
{
    for (const Relationship& r : m_cur.relationships) {
        const Table* from = m_cur.table(r.from.table);
        const Table* to = m_cur.table(r.to.table);
        // A relationship whose table is absent from the current model gets no drop step.
        if (kept(r) || !from || !to)
            continue;
        const QString say = m_draft.rel(r.id)
            ? QStringLiteral("Take down the relationship %1 → %2 to set it up again with the new settings")
            : QStringLiteral("Remove the relationship %1 → %2");
        // The referenced ("one") table is named first, matching the "one → many" order of the
        // message.
        step(StepKind::DropRelationship, say.arg(label(*to), label(*from)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(from->schema, from->name), ident(r.name)));
    }
}

QString Builder::fkSql(const Relationship& rel) const
{
    // Both tables are dereferenced unchecked, so the draft must hold them.
    const Table& from = *m_draft.table(rel.from.table);
    const Table& to = *m_draft.table(rel.to.table);
    return QStringLiteral("ALTER TABLE %1 ADD %2FOREIGN KEY (%3) REFERENCES %4 (%5) ON UPDATE %6 ON DELETE %7")
        .arg(qualified(from.schema, from.name),
             rel.name.isEmpty() ? QString() : QStringLiteral("CONSTRAINT %1 ").arg(ident(rel.name)),
             colNames(from, rel.from.columns), qualified(to.schema, to.name), colNames(to, rel.to.columns),
             actionSql(action(rel.onUpdate)), actionSql(action(rel.onDelete)));
}

void Builder::addRelationships()
{
    for (const Relationship& r : m_draft.relationships) {
        // Validation made sure that both tables are in the draft.
        const Table& from = *m_draft.table(r.from.table);
        const Table& to = *m_draft.table(r.to.table);
        const Relationship* was = m_cur.rel(r.id);
        // A kept relationship is never dropped or added again; only its name may change.
        if (was && kept(*was)) {
            // An empty name asks for nothing: the constraint keeps the one it has.
            if (!r.name.isEmpty() && r.name != was->name)
                step(StepKind::RenameRelationship, QStringLiteral("Rename the relationship %1 → %2").arg(label(to), label(from)),
                     QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3")
                         .arg(qualified(from.schema, from.name), ident(was->name), ident(r.name)));
            continue;
        }

        // Rows already there must each find their "one" row, or adding the key fails.
        const Table* oldFrom = m_cur.table(r.from.table);
        const Table* oldTo = m_cur.table(r.to.table);
        QStringList present;
        QStringList matches;
        // Columns are paired by position and the loop stops at the shorter list or the first
        // column missing from the old tables. A new table, or a column this plan adds, leaves the
        // lists short, so no check is made.
        for (int i = 0; oldFrom && oldTo && i < r.from.columns.size() && i < r.to.columns.size(); ++i) {
            const Column* c = oldFrom->column(r.from.columns.at(i));
            const Column* p = oldTo->column(r.to.columns.at(i));
            if (!c || !p)
                break;
            // Rows with a NULL in any key column are skipped, because PostgreSQL does not check
            // such rows against a foreign key by default.
            present.append(QStringLiteral("c.%1 IS NOT NULL").arg(ident(c->name)));
            matches.append(QStringLiteral("p.%1 = c.%2").arg(ident(p->name), ident(c->name)));
        }
        if (!present.isEmpty() && present.size() == r.from.columns.size()) {
            const QString one = label(to);
            const QString many = label(from);
            // The quoted names are stripped of their quotes for the message.
            const QString fields = colNames(from, r.from.columns).remove(QLatin1Char('"'));
            whenCounted(qualified(oldFrom->schema, oldFrom->name) + QStringLiteral(" c"),
                        QStringLiteral("%1 AND NOT EXISTS (SELECT 1 FROM %2 p WHERE %3)")
                            .arg(present.join(QStringLiteral(" AND ")), qualified(oldTo->schema, oldTo->name),
                                 matches.join(QStringLiteral(" AND "))),
                        [one, many, fields](DataChecks& checks, std::optional<qint64> n) {
                            // No count, from a failed or skipped probe, gives no warning.
                            if (n && *n >= 1)
                                checks.warn(WarningLevel::Stop,
                                            QStringLiteral("%1 in %2 has a %3 with no matching %4 row, so the relationship cannot be enforced yet. "
                                                           "Fix or clear those first.")
                                                .arg(rows(*n, QStringLiteral("row"), QStringLiteral("rows")), many, fields, one));
                        });
        }
        // "Relate again" marks one that the first stage took down because it was no longer kept.
        step(StepKind::AddRelationship, QStringLiteral("%1 %2 to %3 (one %2, many %3; Cascade Update: %4, Cascade Delete: %5)")
                 .arg(was ? QStringLiteral("Relate again") : QStringLiteral("Relate"), label(to), label(from),
                      actionWords(action(r.onUpdate)), actionWords(action(r.onDelete))),
             fkSql(r));
    }
}

} // namespace quarn::model::planner
