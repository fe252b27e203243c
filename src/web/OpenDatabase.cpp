#include "web/OpenDatabase.h"

#include "model/Introspect.h"
#include "web/App.h"

#include <QSqlQuery>

namespace quarn {

bool isOpen(const QSqlDatabase& db)
{
    return db.isValid() && db.isOpen();
}

OpenDesign openDesign(const QSqlDatabase& db, const QString& notOpen)
{
    OpenDesign open{db, {}, {}};
    if (!isOpen(db)) {
        open.failure = error(notOpen, 409);
        return open;
    }
    QString why;
    open.design = model::introspect(db, &why);
    if (open.design.isEmpty())
        open.failure = error(shortError(why), 500);
    return open;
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
