#include "web/App.h"

#include "common/Db.h"

#include <QSqlQuery>
#include <QVariant>

namespace quarn {

QString App::targetName(int userId, int connectionId)
{
    return QStringLiteral("target-%1-%2").arg(userId).arg(connectionId);
}

QSqlDatabase App::target(const User& user, int connectionId)
{
    const QString name = targetName(user.id, connectionId);
    if (!QSqlDatabase::contains(name))
        return {};
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open())
        return {};
    return db;
}

void App::forgetOpenDatabases(int userId)
{
    QSqlQuery ids;
    ids.prepare(QStringLiteral("SELECT id FROM quarn.connections WHERE user_id = ?"));
    ids.addBindValue(userId);
    if (!db::exec(ids))
        return;
    while (ids.next())
        QSqlDatabase::removeDatabase(targetName(userId, ids.value(0).toInt()));
}

// Endpoints still to come answer "not found" until they are built.
http::Response App::listConnections(const User&) { return error("not found", 404); }
http::Response App::saveConnection(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::deleteConnection(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::openConnection(const User&, const QJsonObject&) { return error("not found", 404); }

} // namespace quarn
