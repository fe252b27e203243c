#include "web/OpenDatabase.h"

#include "common/Reconnect.h"
#include "model/Introspect.h"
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
    OpenDesign open{db, {}, {}};
    if (!isOpen(db)) {
        open.failure = unreachable.isEmpty() ? error(notOpen, 409) : error(unreachable, 503);
        return open;
    }
    QString why;
    open.design = model::introspect(db, &why);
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
    if (db::answers(db))
        return std::nullopt;
    const QString name = db.databaseName();
    db.close();
    return error(QStringLiteral("The connection to %1 was lost while %2.").arg(name, doing), 503);
}

QString postgresMessage(const QSqlError& failure)
{
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL|PANIC):\\s*"));
    QString text = failure.databaseText().trimmed();
    if (text.isEmpty())
        text = failure.text().trimmed();
    return text.section(QLatin1Char('\n'), 0, 0).remove(severity);
}

bool beginChanges(QSqlDatabase db)
{
    if (!db.transaction())
        return false;
    QSqlQuery lockTimeout(db);
    lockTimeout.exec(QStringLiteral("SET LOCAL lock_timeout = '5s'"));
    return true;
}

} // namespace quarn
