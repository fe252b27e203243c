#include "common/Db.h"
#include "model/planner/DiffModel.h"

// Relationships (foreign keys). Those that go or change come down in the first stage and
// are set up again in the last, when every table, column and key they rest on is in place.
namespace quarn::model::planner {

using db::ident;

namespace {

// The cascade settings in the words of the relationships window.
QString actionWords(const QString& word)
{
    if (word == QLatin1String("cascade"))
        return QStringLiteral("yes");
    if (word == QLatin1String("set null"))
        return QStringLiteral("empty the field");
    if (word == QLatin1String("set default"))
        return QStringLiteral("use the default");
    return QStringLiteral("no");
}

} // namespace

bool Builder::kept(const Rel& rel) const
{
    const Rel* now = m_draft.rel(rel.id);
    return now && now->sameShape(rel);
}

void Builder::dropRelationships()
{
    for (const Rel& r : m_cur.rels) {
        const Tbl* from = m_cur.table(r.fromTable);
        const Tbl* to = m_cur.table(r.toTable);
        if (kept(r) || !from || !to)
            continue;
        const QString say = m_draft.rel(r.id)
            ? QStringLiteral("Take down the relationship %1 → %2 to set it up again with the new settings")
            : QStringLiteral("Remove the relationship %1 → %2");
        step(say.arg(label(*to), label(*from)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(from->schema, from->name), ident(r.name)));
    }
}

QString Builder::fkSql(const Rel& rel) const
{
    const Tbl& from = *m_draft.table(rel.fromTable);
    const Tbl& to = *m_draft.table(rel.toTable);
    return QStringLiteral("ALTER TABLE %1 ADD %2FOREIGN KEY (%3) REFERENCES %4 (%5) ON UPDATE %6 ON DELETE %7")
        .arg(qualified(from.schema, from.name),
             rel.name.isEmpty() ? QString() : QStringLiteral("CONSTRAINT %1 ").arg(ident(rel.name)),
             colNames(from, rel.fromCols), qualified(to.schema, to.name), colNames(to, rel.toCols),
             actionSql(rel.onUpdate), actionSql(rel.onDelete));
}

void Builder::addRelationships()
{
    for (const Rel& r : m_draft.rels) {
        // Validation made sure that both tables are in the draft.
        const Tbl& from = *m_draft.table(r.fromTable);
        const Tbl& to = *m_draft.table(r.toTable);
        const Rel* was = m_cur.rel(r.id);
        if (was && was->sameShape(r)) {
            // An empty name asks for nothing: the constraint keeps the one it has.
            if (!r.name.isEmpty() && r.name != was->name)
                step(QStringLiteral("Rename the relationship %1 → %2").arg(label(to), label(from)),
                     QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3")
                         .arg(qualified(from.schema, from.name), ident(was->name), ident(r.name)));
            continue;
        }

        // Rows already there must each find their "one" row, or adding the key fails.
        const Tbl* oldFrom = m_cur.table(r.fromTable);
        const Tbl* oldTo = m_cur.table(r.toTable);
        QStringList present;
        QStringList matches;
        for (int i = 0; oldFrom && oldTo && i < r.fromCols.size() && i < r.toCols.size(); ++i) {
            const Col* c = oldFrom->col(r.fromCols.at(i));
            const Col* p = oldTo->col(r.toCols.at(i));
            if (!c || !p)
                break;
            present.append(QStringLiteral("c.%1 IS NOT NULL").arg(ident(c->name)));
            matches.append(QStringLiteral("p.%1 = c.%2").arg(ident(p->name), ident(c->name)));
        }
        if (!present.isEmpty() && present.size() == r.fromCols.size()) {
            const auto n = count(qualified(oldFrom->schema, oldFrom->name) + QStringLiteral(" c"),
                                 QStringLiteral("%1 AND NOT EXISTS (SELECT 1 FROM %2 p WHERE %3)")
                                     .arg(present.join(QStringLiteral(" AND ")), qualified(oldTo->schema, oldTo->name),
                                          matches.join(QStringLiteral(" AND "))));
            if (n && *n >= 1)
                warn(QStringLiteral("stop"),
                     QStringLiteral("%1 in %2 has a %3 with no matching %4 row, so the relationship cannot be enforced yet. "
                                    "Fix or clear those first.")
                         .arg(rows(*n, QStringLiteral("row"), QStringLiteral("rows")), label(from),
                              colNames(from, r.fromCols).remove(QLatin1Char('"')), label(to)));
        }
        step(QStringLiteral("%1 %2 to %3 (one %2, many %3; Cascade Update: %4, Cascade Delete: %5)")
                 .arg(was ? QStringLiteral("Relate again") : QStringLiteral("Relate"), label(to), label(from),
                      actionWords(r.onUpdate), actionWords(r.onDelete)),
             fkSql(r));
    }
}

} // namespace quarn::model::planner
