/*
 * Wraps each apply in recorded, which times the run and passes the response to recordApply; the
 * response itself is returned unchanged. Each apply becomes one row in quarn.applies. The row
 * holds each step's say and sql, the plan hash, and whether the response was a 200 with ok true.
 * It also holds the failing step and the error. listApplies, applySteps and applySql read these
 * rows back: as summaries for a connection, as one apply with its steps, or as a psql script
 * rebuilt from those steps. readApply and applyJson share one column order, and listApplies
 * selects the same first eleven columns.
 */
#include "web/App.h"

#include "common/Db.h"
#include "model/planner/Diff.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

// The history of applies: every design change and import run on a user's database, whether it
// went through or not, kept in the server's own database with its steps and SQL.
namespace quarn {

namespace {

// Used as the LIMIT of listApplies.
constexpr int kListed = 500;  // newest first; older ones stay stored

// An apply the user may see: their own, found by its number.
bool readApply(int userId, qint64 id, QSqlQuery* row)
{
    // user_id is part of the WHERE clause, so another user's apply id finds no row.
    row->prepare(QStringLiteral(
        "SELECT id, started_at, user_name, connection_name, database_name, kind, succeeded, failed_step, error, "
        "duration_ms, plan_hash, steps FROM quarn.applies WHERE id = ? AND user_id = ?"));
    row->addBindValue(id);
    row->addBindValue(userId);
    // Returns false both when the query fails and when no row matches; every caller answers 404
    // for either.
    return db::exec(*row) && row->next();
}

QJsonObject applyJson(const QSqlQuery& row)
{
    // Column 11 differs between readers: the stored steps in readApply, a step count in
    // listApplies; it is therefore read by the callers, not here.
    return QJsonObject{
        {"id", row.value(0).toLongLong()},
        {"at", row.value(1).toDateTime().toUTC().toString(Qt::ISODateWithMs)},
        {"user", row.value(2).toString()},
        {"connection", row.value(3).toString()},
        {"database", row.value(4).toString()},
        {"kind", row.value(5).toString()},
        {"result", row.value(6).toBool() ? "applied" : "failed"},
        {"failedStep", row.value(7).toString()},
        {"error", row.value(8).toString()},
        {"ms", row.value(9).toInt()},
        {"hash", row.value(10).toString()},
    };
}

QJsonArray storedSteps(const QSqlQuery& row)
{
    // Text that is not a JSON array yields an empty array.
    return QJsonDocument::fromJson(row.value(11).toByteArray()).array();
}

} // namespace

http::Response App::recorded(const User& user, int connectionId, const QSqlDatabase& db, const QString& kind,
                             const QJsonArray& steps, const QByteArray& hash, const std::function<http::Response()>& run)
{
    const QDateTime started = m_now();
    QElapsedTimer timer;
    timer.start();
    // The run finishes before anything is recorded, so a failure to record cannot change the
    // answer.
    const http::Response answer = run();
    recordApply(user, connectionId, db.databaseName(), kind, steps, hash, started, timer.elapsed(), answer);
    return answer;
}

void App::recordApply(const User& user, int connectionId, const QString& database, const QString& kind,
                      const QJsonArray& steps, const QByteArray& hash, const QDateTime& started, qint64 ms,
                      const http::Response& answer)
{

    const QJsonObject result = QJsonDocument::fromJson(answer.body).object();
    // Success needs both status 200 and ok true; a body that is not a JSON object counts as
    // failed.
    const bool succeeded = answer.status == 200 && result.value("ok").toBool();
    // The failing step is the one whose statement failed; a failure outside the steps (the
    // transaction, the commit, the copy of rows) has only its message.
    QString failedStep = result.value("step").toString();
    // An answer that names no step but carries the failed SQL, as import failures do, is matched
    // against the steps by SQL; the first match wins because failedStep is no longer empty after
    // it.
    for (const QJsonValue& s : steps)
        if (failedStep.isEmpty() && !succeeded && !result.value("sql").toString().isEmpty()
            && s.toObject().value("sql").toString() == result.value("sql").toString())
            failedStep = s.toObject().value("say").toString();
    // Only say and sql of each step are kept in the history.
    QJsonArray kept;
    for (const QJsonValue& s : steps)
        kept.append(QJsonObject{{"say", s.toObject().value("say")}, {"sql", s.toObject().value("sql")}});

    QSqlQuery insert;
    // The INSERT selects from the user's own connection row, so a connection that is gone or not
    // theirs inserts nothing, and the warning below is logged. The connection's name, host and
    // port are copied in at this time, so the row carries them on its own.
    insert.prepare(QStringLiteral(
        "INSERT INTO quarn.applies (user_id, user_name, connection_id, connection_name, host, port, database_name, kind, "
        "started_at, duration_ms, plan_hash, steps, succeeded, failed_step, error) "
        "SELECT ?, ?, c.id, c.name, c.host, c.port, ?, ?, ?, ?, ?, ?::jsonb, ?, coalesce(?, ''), coalesce(?, '') "
        "FROM quarn.connections c WHERE c.id = ? AND c.user_id = ?"));
    insert.addBindValue(user.id);
    insert.addBindValue(user.name);
    insert.addBindValue(database);
    insert.addBindValue(kind);
    insert.addBindValue(started);
    // Clamped so that a duration beyond INT_MAX still fits the int that is bound.
    insert.addBindValue(int(qMin<qint64>(ms, INT_MAX)));
    insert.addBindValue(QString::fromLatin1(hash));
    insert.addBindValue(QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
    insert.addBindValue(succeeded);
    insert.addBindValue(failedStep);
    // An error text is stored only for failed applies.
    insert.addBindValue(succeeded ? QString() : result.value("error").toString());
    insert.addBindValue(connectionId);
    insert.addBindValue(user.id);
    // (An empty text travels as NULL, hence the coalesce above.)
    // The user's database has its change either way; a history that could not be written is
    // logged, and the answer stays the truth about the apply.
    if (!db::exec(insert) || insert.numRowsAffected() != 1)
        qWarning("history: the apply to %s by %s was not recorded", qPrintable(database), qPrintable(user.name));
}

http::Response App::listApplies(const User& user, const http::Request& request)
{
    const int id = request.query.value(QStringLiteral("connection")).toInt();
    if (!ownsConnection(user.id, id))
        return error("no such connection", 404);
    // A kept history of a forgotten connection shows again under a connection to the same database.
    QSqlQuery list;
    // Rows match the chosen connection by id or, when their connection_id is NULL, by the same
    // host, port and database name. They are sorted newest first, and ties are ordered by id.
    list.prepare(QStringLiteral(
        "SELECT a.id, a.started_at, a.user_name, a.connection_name, a.database_name, a.kind, a.succeeded, "
        "a.failed_step, a.error, a.duration_ms, a.plan_hash, jsonb_array_length(a.steps) "
        "FROM quarn.applies a JOIN quarn.connections c ON c.id = ? AND c.user_id = ? "
        "WHERE a.user_id = c.user_id AND (a.connection_id = c.id OR (a.connection_id IS NULL AND a.host = c.host "
        "AND a.port = c.port AND a.database_name = c.dbname)) "
        "ORDER BY a.started_at DESC, a.id DESC LIMIT %1").arg(kListed));
    list.addBindValue(id);
    list.addBindValue(user.id);
    if (!db::exec(list))
        return error("The history could not be read.", 500);
    QJsonArray applies;
    while (list.next()) {
        QJsonObject one = applyJson(list);
        // In this query column 11 is jsonb_array_length, so steps is a count here, not the list
        // that applySteps sends.
        one.insert("steps", list.value(11).toInt());
        applies.append(one);
    }
    return http::Response::json({{"ok", true}, {"applies", applies}});
}

http::Response App::applySteps(const User& user, const http::Request& request)
{
    QSqlQuery row;
    if (!readApply(user.id, request.query.value(QStringLiteral("id")).toLongLong(), &row))
        return error("no such apply", 404);
    QJsonObject one = applyJson(row);
    one.insert("steps", storedSteps(row));
    return http::Response::json({{"ok", true}, {"apply", one}});
}

http::Response App::applySql(const User& user, const http::Request& request)
{
    QSqlQuery row;
    if (!readApply(user.id, request.query.value(QStringLiteral("id")).toLongLong(), &row))
        return error("no such apply", 404);
    const QJsonObject one = applyJson(row);
    model::Plan plan;
    // The plan is rebuilt only so that toJson can join the stored SQL into one text.
    for (const QJsonValue& s : storedSteps(row))
        plan.steps.append(model::Step{s.toObject().value("say").toString(), s.toObject().value("sql").toString()});
    // Names in the heading are folded onto one line each, so none can end a comment early.
    const QString outcome = one.value("result").toString() == QLatin1String("applied")
                                ? QStringLiteral("applied")
                                : QStringLiteral("failed at \u201c%1\u201d, nothing was changed: %2")
                                      .arg(one.value("failedStep").toString(), one.value("error").toString());
    // The ON_ERROR_STOP setting makes psql stop at the first failing statement, and BEGIN and
    // COMMIT run the steps as one transaction.
    const QString text =
        QStringLiteral("-- Changes to the database %1 through the connection %2\n"
                       "-- Applied by %3 at %4 (%5 ms): %6\n"
                       "-- Plan hash %7\n"
                       "-- Steps without SQL (rows copied from a file) are comments only.\n"
                       "\\set ON_ERROR_STOP on\n"
                       "BEGIN;\n\n%8\n\nCOMMIT;\n")
            .arg(one.value("database").toString().simplified(), one.value("connection").toString().simplified(),
                 one.value("user").toString().simplified(), one.value("at").toString(),
                 QString::number(one.value("ms").toInt()), outcome.simplified(), one.value("hash").toString(),
                 plan.toJson().value("sql").toString());
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    http::Response response;
    response.contentType = "application/sql; charset=utf-8";
    response.body = text.toUtf8();
    // For example, database "sales" and apply 42 give "sales-apply-42.sql".
    response.headers["Content-Disposition"] =
        "attachment; filename=\"" + QString(one.value("database").toString()).replace(unsafe, "_").toUtf8() + "-apply-"
        + QByteArray::number(one.value("id").toInteger()) + ".sql\"";
    return response;
}

} // namespace quarn
