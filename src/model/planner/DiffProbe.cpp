#include "model/planner/DiffModel.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace quarn::model::planner {

namespace {

// One row past a million is enough to say "more than a million" without counting on.
constexpr qint64 kCountLimit = 1000001;

} // namespace

Probe Builder::probe(const QString& sql)
{
    Probe result;
    // Several statements in one text would run one by one, and a COMMIT among them would
    // end the read-only transaction before the next statement.
    if (!singleExpression(sql)) {
        result.error = QStringLiteral("A data check must be a single statement.");
        return result;
    }
    if (!m_db.transaction()) {
        result.error = firstLine(m_db.lastError());
        return result;
    }
    {
        // Read-only and bounded: a probe can neither change data nor hold planning up.
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("SET TRANSACTION READ ONLY"));
        q.exec(QStringLiteral("SET LOCAL statement_timeout = '5s'"));
        if (q.exec(sql) && q.next()) {
            result.ok = true;
            for (int i = 0; i < q.record().count(); ++i)
                result.values.append(q.value(i));
        } else {
            result.error = firstLine(q.lastError());
            result.code = q.lastError().nativeErrorCode();
        }
        q.finish();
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
