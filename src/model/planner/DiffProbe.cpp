#include "model/SingleStatement.h"
#include "model/planner/DiffModel.h"

#include <QSqlError>

namespace quarn::model::planner {

namespace {

// One row past a million is enough to say "more than a million" without counting on.
constexpr qint64 kCountLimit = 1000001;

} // namespace

Probe Builder::probe(const QString& sql)
{
    Probe result;
    // Sent as one statement of the extended protocol, which PostgreSQL refuses to run when
    // it holds several; the expression check is a second guard in front of it.
    if (!singleExpression(sql)) {
        result.error = QStringLiteral("A data check must be a single statement.");
        return result;
    }
    if (!m_db.transaction()) {
        result.error = firstLine(m_db.lastError());
        return result;
    }
    // Read-only and bounded: a probe can neither change data nor hold planning up.
    if (runStatement(m_db, QStringLiteral("SET TRANSACTION READ ONLY"), nullptr, &result.error)
        && runStatement(m_db, QStringLiteral("SET LOCAL statement_timeout = '5s'"), nullptr, &result.error)
        && runStatement(m_db, sql, &result.values, &result.error, &result.code)) {
        result.ok = !result.values.isEmpty();
    }
    m_db.rollback();
    return result;
}

std::optional<qint64> Builder::count(const QString& table, const QString& condition)
{
    const Probe p = probe(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %2 LIMIT %3) s")
                              .arg(table, condition, QString::number(kCountLimit)));
    if (!p.ok)
        return std::nullopt;
    return p.values.value(0).toLongLong();
}

} // namespace quarn::model::planner
