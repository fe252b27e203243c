#include "model/SingleStatement.h"
#include "model/planner/DiffModel.h"

#include <QElapsedTimer>
#include <QSqlError>

namespace quarn::model::planner {

namespace {

// One row past a million is enough to say "more than a million" without counting on.
constexpr qint64 kCountLimit = 1000001;
// All the data checks of one plan share this much time, so that a plan never holds the
// server (which answers one request at a time) for long.
constexpr qint64 kProbeBudgetMs = 5000;

} // namespace

DataChecks::DataChecks(const QSqlDatabase& db, QJsonArray& warnings)
    : m_db(db), m_warnings(warnings)
{
}

void DataChecks::warn(WarningLevel level, const QString& text, const QString& details)
{
    m_warnings.append(warning(level, text, details));
}

Probe DataChecks::probe(const QString& sql)
{
    Probe result;
    // Sent as one statement of the extended protocol, which PostgreSQL refuses to run when
    // it holds several; the expression check is a second guard in front of it.
    if (!singleExpression(sql)) {
        result.error = QStringLiteral("A data check must be a single statement.");
        return result;
    }
    const qint64 left = kProbeBudgetMs - m_probeMs;
    if (left <= 0)
        return skipped(result);
    QElapsedTimer clock;
    clock.start();
    if (!m_db.transaction()) {
        result.error = pg::firstLine(m_db.lastError());
        return result;
    }
    // Read-only and bounded: a probe can neither change data nor hold planning up.
    if (runStatement(m_db, QStringLiteral("SET TRANSACTION READ ONLY"), nullptr, &result.error)
        && runStatement(m_db, QStringLiteral("SET LOCAL statement_timeout = %1").arg(left), nullptr, &result.error)
        && runStatement(m_db, sql, &result.values, &result.error, &result.code)) {
        result.ok = !result.values.isEmpty();
    } else if (clock.elapsed() >= left) {
        // Failed once the whole time left had passed: stopped by its time-out, not by its data.
        result.error.clear();
        skipped(result);
    }
    m_db.rollback();
    m_probeMs += clock.elapsed();
    return result;
}

Probe DataChecks::skipped(Probe& probe)
{
    probe.skipped = true;
    if (!m_probesSkipped)
        warn(WarningLevel::Info, QStringLiteral("Some data checks were skipped because they took too long; the apply "
                                                    "still checks everything and changes nothing if a step fails."));
    m_probesSkipped = true;
    return probe;
}

std::optional<qint64> DataChecks::count(const QString& table, const QString& condition)
{
    const Probe p = probe(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %2 LIMIT %3) s")
                              .arg(table, condition, QString::number(kCountLimit)));
    if (!p.ok)
        return std::nullopt;
    return p.values.value(0).toLongLong();
}

} // namespace quarn::model::planner
