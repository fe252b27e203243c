#include "web/OpenDatabase.h"

#include "common/Postgres.h"
#include "model/Introspect.h"
#include "web/App.h"

#include <QSqlError>
#include <QSqlQuery>

namespace quarn {

bool isOpen(const QSqlDatabase& db)
{
    return db.isValid() && db.isOpen();
}

QJsonObject readDesign(const QSqlDatabase& db, std::optional<http::Response>* failure)
{
    QString why;
    const QJsonObject design = model::introspect(db, &why);
    if (design.isEmpty())
        *failure = error(shortError(why), 500);
    return design;
}

bool beginChanges(QSqlDatabase db)
{
    if (!db.transaction())
        return false;
    QSqlQuery lockTimeout(db);
    lockTimeout.exec(QStringLiteral("SET LOCAL lock_timeout = '5s'"));
    return true;
}

QString postgresMessage(const QSqlError& failure)
{
    return pg::firstLine(failure);
}

} // namespace quarn
