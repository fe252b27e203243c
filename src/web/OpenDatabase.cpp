/*
 * Holds the helpers the design endpoints share. openDesign reads a user's live design and turns
 * each way of failing into a response, and lostConnection separates a dropped connection from a
 * failing statement. beginChanges opens the transaction that changes run in, and annotateForReview
 * adds lock and data effects to a plan.
 */
#include "web/OpenDatabase.h"

#include "common/Reconnect.h"
#include "model/Introspect.h"
#include "model/planner/StepEffects.h"
#include "web/App.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace quarn {

bool isOpen(const QSqlDatabase& db)
{
    return db.isValid() && db.isOpen();
}

OpenDesign openDesign(const QSqlDatabase& db, const QString& unreachable, const QString& notOpen)
{
    OpenDesign open{db, {}, {}, {}};
    if (!isOpen(db)) {
        // An empty unreachable message means the database was never open (409); a non-empty one
        // means it was lost and could not be reopened (503).
        open.failure = unreachable.isEmpty() ? error(notOpen, 409) : error(unreachable, 503);
        return open;
    }
    QString why;
    open.design = model::introspect(db, &why, &open.records);
    if (open.design.isEmpty())
        open.failure = lostConnection(db, QStringLiteral("reading its design")).value_or(error(shortError(why), 500));
    return open;
}

http::Response notOpen(const QString& why)
{
    return why.isEmpty() ? error("not open", 409) : error(why, 503);
}

std::optional<http::Response> lostConnection(QSqlDatabase db, const QString& doing)
{
    // A connection that still answers means the statement failed, not the connection, so nothing
    // is returned.
    if (db::answers(db))
        return std::nullopt;
    const QString name = db.databaseName();
    db.close();
    return error(QStringLiteral("The connection to %1 was lost while %2.").arg(name, doing), 503);
}

bool beginChanges(QSqlDatabase db)
{
    if (!db.transaction())
        return false;
    QSqlQuery lockTimeout(db);
    // SET LOCAL lasts only until the transaction ends, so the timeout does not carry into later
    // use of the connection.
    lockTimeout.exec(QStringLiteral("SET LOCAL lock_timeout = '5s'"));
    return true;
}

void annotateForReview(const QSqlDatabase& db, model::Plan& plan, const QJsonObject& body)
{
    // Anything but a sensible number of megabytes keeps the default; a million MB is a terabyte.
    const double megabytes = body.value("lockLimit").toDouble(-1);
    // For example, lockLimit 2.5 gives 2621440 bytes, while a missing, negative or over-1e6 value
    // keeps kLockWarningBytes.
    const qint64 limit = megabytes >= 0 && megabytes <= 1e6 ? qint64(megabytes * 1024 * 1024) : model::kLockWarningBytes;
    QString why;
    if (!model::annotateEffects(db, plan, limit, &why))
        qWarning("%s", qPrintable(why));  // the review still shows the steps, only without these words
}

} // namespace quarn
