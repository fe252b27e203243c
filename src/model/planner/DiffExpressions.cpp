#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QRegularExpression>

// Rules and defaults that PostgreSQL could not evaluate on their table are stopped at review
// with the reason in the user's words, instead of failing halfway through an apply. Each is
// asked of the server with the data checks, as a statement that reads no row, so only its
// shape is judged.
namespace quarn::model::planner {

using db::ident;

namespace {

// The table as the draft has it, one row of empty fields under the table's own name, so that
// both "Amount" and "Invoices"."Amount" resolve. OFFSET 0 keeps PostgreSQL from folding the
// empty values into the rule.
QString emptyRow(const Table& table)
{
    QStringList cols;
    for (const Column& c : table.columns)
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
    // Asked once the plan is made; a refusal becomes a stop with the server's words as details.
    const auto ask = [this](const QString& sql, const QString& subject, const QString& table, bool rule) {
        check([sql, subject, table, rule](DataChecks& checks) {
            const Probe p = checks.probe(sql);
            // A probe that returns no row is an expression PostgreSQL accepted.
            if (!p.error.isEmpty())
                checks.warn(WarningLevel::Stop, reason(p, subject, table, rule), p.error);
        });
    };
    for (const Table& t : m_draft.tables) {
        const Table* cur = m_cur.table(t.id);
        const QString name = label(t);
        const QString rows = emptyRow(t);
        const auto askRule = [&](const QString& expr, const QString& subject) {
            ask(QStringLiteral("SELECT 1 FROM %1 WHERE (%2) LIMIT 0").arg(rows, expr), subject, name, true);
        };
        for (const Column& c : t.columns) {
            const Column* was = cur ? cur->column(c.id) : nullptr;
            if (!c.check.expression.isEmpty() && (!was || was->check.expression != c.check.expression))
                askRule(c.check.expression, QStringLiteral("The rule of %1").arg(c.name));
            // A default is judged once it or the kind it must fit changes; an AutoNumber's
            // default is the planner's own.
            if (c.defaultValue.isEmpty() || c.autoNumber || c.generated
                || (was && was->defaultValue == c.defaultValue && was->type == c.type))
                continue;
            ask(QStringLiteral("SELECT CAST((%1) AS %2) LIMIT 0").arg(c.defaultValue, c.type),
                QStringLiteral("The default value of %1 in %2").arg(c.name, name), name, false);
        }
        for (const Rule& r : t.checks) {
            const Rule* was = cur ? cur->rule(r.id) : nullptr;
            if (!was || was->expression != r.expression)
                askRule(r.expression, r.name.isEmpty() ? QStringLiteral("A new rule of %1").arg(name)
                                                       : QStringLiteral("The rule %1 of %2").arg(r.name, name));
        }
    }
}

} // namespace quarn::model::planner
