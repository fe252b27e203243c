/*
 * Runs one SQL statement straight through libpq, beneath an open Qt PostgreSQL connection, and
 * reads back at most its first row. libpqConnection takes the PGconn out of the driver's handle.
 * runStatement sends the text with PQexecParams and no parameters. On failure it passes the best
 * message it can find through failed, which cuts it to one short line.
 */
#include "model/SingleStatement.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <memory>

namespace quarn::model {

namespace {

constexpr int kMaxMessage = 300;

// Always returns false, so a caller can return it directly. *error is only written when given. For
// example, "ERROR:  relation \"x\" does not exist\nLINE 1: ..." becomes "relation \"x\" does not
// exist".
bool failed(QString* error, QString message)
{
    if (error) {
        static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL):\\s*"));
        message = message.trimmed();
        *error = message.section(QLatin1Char('\n'), 0, 0).remove(severity).left(kMaxMessage);
    }
    return false;
}

} // namespace

pg_conn* libpqConnection(const QSqlDatabase& db)
{
    // The handle is asked for only when the connection is open and has a driver; otherwise the
    // QVariant is invalid and the result is null.
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the type by libpq's struct tag or by its typedef, depending on how it was built.
    const char* type = handle.typeName();
    if (handle.isValid() && (qstrcmp(type, "pg_conn*") == 0 || qstrcmp(type, "PGconn*") == 0))
        return *static_cast<PGconn* const*>(handle.constData());
    return nullptr;
}

bool runStatement(const QSqlDatabase& db, const QString& sql, QVariantList* row, QString* error, QString* state)
{
    if (state)
        state->clear();
    PGconn* conn = libpqConnection(db);
    if (!conn)
        return failed(error, QStringLiteral("the database connection is not open"));
    // A C string ends at the first NUL: the statement sent would not be the one given.
    if (sql.contains(QChar(0)))
        return failed(error, QStringLiteral("a statement cannot hold the character NUL"));
    // The deleter frees the result on every return path. Zero parameters still selects the
    // extended protocol, which refuses several statements in one text.
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(conn, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // The result can be null when libpq had no answer. The code then falls back to the
        // connection's message, and after that to the status name.
        QString message = QString::fromUtf8(result ? PQresultErrorMessage(result.get()) : "").trimmed();
        if (message.isEmpty())
            message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        if (message.isEmpty())
            message = QString::fromLatin1(PQresStatus(status));
        if (state && result)
            *state = QString::fromLatin1(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
        return failed(error, message);
    }
    if (row) {
        row->clear();
        // Only row 0 is read. A statement that returns no rows leaves `row` empty and still
        // succeeds.
        if (PQntuples(result.get()) > 0) {
            for (int i = 0; i < PQnfields(result.get()); ++i)
                row->append(PQgetisnull(result.get(), 0, i) ? QVariant()
                                                            : QVariant(QString::fromUtf8(PQgetvalue(result.get(), 0, i))));
        }
    }
    return true;
}

} // namespace quarn::model
