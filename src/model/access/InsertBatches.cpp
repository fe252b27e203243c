/*
 * Sends multi-row INSERT statements through libpq and lets the server run one batch while the next
 * is filled. Rows build up in m_values, with one offset per value in m_offsets; endRow counts a
 * row and sends a batch once m_rowsPerStatement is reached, and finish sends the rest and waits.
 * send collects the previous batch's results first, so at most one statement is pending, and
 * reuses the unnamed prepared statement while the row count stays the same. m_done counts rows the
 * server has accepted.
 */
#include "model/access/InsertBatches.h"

#include "model/SingleStatement.h"

#include <libpq-fe.h>

namespace quarn::model {

namespace {

constexpr int kMaxMessage = 300;

QString firstLine(const char* message)
{
    return QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).left(kMaxMessage);
}

bool failed(QString* error, const char* message)
{
    if (error)
        *error = firstLine(message);
    return false;
}

// Waits for every result of the last query; the first failure is the error.
bool results(PGconn* conn, QString* error)
{
    bool ok = true;
    // Every result must be read until null before the connection takes another query, so results
    // are drained and cleared even after the first failure.
    while (PGresult* result = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(result);
        if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            ok = false;
            failed(error, PQresultErrorMessage(result));
        }
        PQclear(result);
    }
    return ok;
}

} // namespace

InsertBatches::InsertBatches(QSqlDatabase db, const QString& head, int columns, int rowsPerStatement)
    : m_conn(libpqConnection(db)), m_head(head), m_columns(columns), m_rowsPerStatement(rowsPerStatement)
{
}

InsertBatches::~InsertBatches()
{
    // Drains a pending batch without reporting errors, so the connection is not left with unread
    // results.
    collect(nullptr);
}

bool InsertBatches::endRow(QString* error)
{
    ++m_rows;
    // With 500 rows per statement, rows 1 to 499 return true at once and the 500th sends the
    // batch.
    return m_rows < m_rowsPerStatement || send(error);
}

bool InsertBatches::finish(QString* error)
{
    // With no rows pending, finish only waits for the batch already sent.
    return (m_rows == 0 || send(error)) && collect(error);
}

bool InsertBatches::send(QString* error)
{
    if (!m_conn)
        return failed(error, "the database connection is not open");
    // The previous results must be read before PQprepare, which cannot run while a query is
    // pending.
    if (!collect(error))
        return false;
    // The text depends only on the row count: 2 rows of 3 columns give "($1, $2, $3),\n($4, $5,
    // $6)" after the head.
    if (m_prepared != m_rows) {
        QString sql = m_head;
        int number = 0;
        for (int r = 0; r < m_rows; ++r) {
            sql += r ? QStringLiteral(",\n(") : QStringLiteral("(");
            for (int c = 0; c < m_columns; ++c)
                sql += (c ? QStringLiteral(", $") : QStringLiteral("$")) + QString::number(++number);
            sql += QLatin1Char(')');
        }
        PGresult* prepared = PQprepare(m_conn, "", sql.toUtf8().constData(), number, nullptr);
        const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        if (!ok)
            failed(error, prepared ? PQresultErrorMessage(prepared) : PQerrorMessage(m_conn));
        PQclear(prepared);
        if (!ok)
            return false;
        m_prepared = m_rows;
    }
    std::vector<const char*> values(m_offsets.size());
    for (size_t i = 0; i < m_offsets.size(); ++i)
        values[i] = m_offsets[i] < 0 ? nullptr : m_values.constData() + m_offsets[i];
    // libpq has copied the values into its own buffer when this returns.
    if (!PQsendQueryPrepared(m_conn, "", int(values.size()), values.data(), nullptr, nullptr, 0))
        return failed(error, PQerrorMessage(m_conn));
    // Rows sent but not yet confirmed; collect adds them to m_done once the server accepts them.
    m_inFlight = m_rows;
    m_rows = 0;
    m_values.resize(0); // keeps its room for the next statement
    m_offsets.clear();
    return true;
}

bool InsertBatches::collect(QString* error)
{
    if (m_inFlight == 0)
        return true;
    const bool ok = results(m_conn, error);
    if (ok)
        m_done += m_inFlight;
    // Reset even on failure so a later collect does not wait again; rejected rows never count in
    // m_done.
    m_inFlight = 0;
    return ok;
}

} // namespace quarn::model
