#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QRegularExpression>

// Rules and defaults that PostgreSQL could not evaluate on their table are stopped at review
// with the reason in the user's words, instead of failing halfway through an apply. Each is
// asked of the server as a read-only statement that reads no row, so only its shape is judged.
namespace quarn::model::planner {

using db::ident;

namespace {

// The table as the draft has it, one row of empty fields under the table's own name, so that
// both "Amount" and "Invoices"."Amount" resolve. OFFSET 0 keeps PostgreSQL from folding the
// empty values into the rule.
QString emptyRow(const Tbl& table)
{
    QStringList cols;
    for (const Col& c : table.cols)
        cols << QStringLiteral("NULL::%1 AS %2").arg(c.type, ident(c.name));
    return QStringLiteral("(SELECT %1 OFFSET 0) AS %2").arg(cols.join(QStringLiteral(", ")), ident(table.name));
}

QString captured(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// `subject` starts the sentence ("The rule of Amount"); the server's own words go to details.
QString reason(const Probe& probe, const QString& subject, const QString& table, bool rule)
{
    const QString& text = probe.error;
    if (probe.code == QLatin1String("42703")) {
        QString name = captured(text, QStringLiteral("^column \"?(.+?)\"? does not exist"));
        name = name.section(QLatin1Char('.'), -1);
        if (rule)
            return QStringLiteral("%1 refers to %2, which is not a field of %3.").arg(subject, name, table);
        return QStringLiteral("%1 refers to %2; a default value cannot use fields or unknown names.").arg(subject, name);
    }
    if (probe.code == QLatin1String("42883")) {
        const QString op = captured(text, QStringLiteral("^operator does not exist: (.+)$"));
        if (!op.isEmpty())
            return QStringLiteral("%1 compares or combines values of kinds that do not go together (%2).").arg(subject, op);
        const QString fn = captured(text, QStringLiteral("^function (.+) does not exist"));
        return QStringLiteral("%1 uses %2, which is not a function PostgreSQL knows for these kinds of values.")
            .arg(subject, fn.isEmpty() ? QStringLiteral("a function") : fn);
    }
    if (rule && probe.code == QLatin1String("42804"))
        return QStringLiteral("%1 does not give Yes or No for a row.").arg(subject);
    if (!rule && (probe.code == QLatin1String("42846") || probe.code == QLatin1String("42804")))
        return QStringLiteral("%1 is a kind of value the field cannot hold.").arg(subject);
    if (probe.code.startsWith(QLatin1String("22")))
        return QStringLiteral("%1 is not a value the field can hold.").arg(subject);
    return QStringLiteral("%1 cannot work in %2.").arg(subject, table);
}

} // namespace

void Builder::checkExpressions()
{
    for (const Tbl& t : m_draft.tables) {
        const Tbl* cur = m_cur.table(t.id);
        const QString name = label(t);
        const QString rows = emptyRow(t);
        const auto askRule = [&](const QString& expr, const QString& subject) {
            const Probe p = probe(QStringLiteral("SELECT 1 FROM %1 WHERE (%2) LIMIT 0").arg(rows, expr));
            // A probe that returns no row is a rule PostgreSQL accepted.
            if (!p.error.isEmpty())
                warn(QStringLiteral("stop"), reason(p, subject, name, true), p.error);
        };
        for (const Col& c : t.cols) {
            const Col* was = cur ? cur->col(c.id) : nullptr;
            if (!c.check.expr.isEmpty() && (!was || was->check.expr != c.check.expr))
                askRule(c.check.expr, QStringLiteral("The rule of %1").arg(c.name));
            // A default is judged once it or the kind it must fit changes; an AutoNumber's
            // default is the planner's own.
            if (c.def.isEmpty() || c.autoNumber || c.generated || (was && was->def == c.def && was->type == c.type))
                continue;
            const Probe p = probe(QStringLiteral("SELECT CAST((%1) AS %2) LIMIT 0").arg(c.def, c.type));
            if (!p.error.isEmpty())
                warn(QStringLiteral("stop"),
                     reason(p, QStringLiteral("The default value of %1 in %2").arg(c.name, name), name, false), p.error);
        }
        for (const Rule& r : t.checks) {
            const Rule* was = cur ? cur->rule(r.id) : nullptr;
            if (!was || was->expr != r.expr)
                askRule(r.expr, r.name.isEmpty() ? QStringLiteral("A new rule of %1").arg(name)
                                                 : QStringLiteral("The rule %1 of %2").arg(r.name, name));
        }
    }
}

} // namespace quarn::model::planner
