#include "web/App.h"

#include "common/Db.h"
#include "common/Postgres.h"
#include "common/Reconnect.h"
#include "web/DesignConnection.h"
#include "web/OpenDatabase.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

const QString kTargetOptions = QStringLiteral("application_name=quarn;connect_timeout=5");

// Text members are read trimmed; anything that is not text reads as empty, never as a null
// string, which the SQL driver would bind as NULL.
QString trimmed(const QJsonObject& body, const QString& member)
{
    const QString text = body.value(member).toString().trimmed();
    return text.isNull() ? QStringLiteral("") : text;
}

// PostgreSQL cannot store a NUL in text, and libpq would end a connection's details at one.
bool holdsNul(const QJsonObject& body, const QStringList& members)
{
    for (const QString& member : members)
        if (body.value(member).toString().contains(QChar(0)))
            return true;
    return false;
}

} // namespace

QString App::targetName(int userId, int connectionId)
{
    return QStringLiteral("target-%1-%2").arg(userId).arg(connectionId);
}

QSqlDatabase App::target(const User& user, int connectionId, QString* error)
{
    const QString name = targetName(user.id, connectionId);
    if (!QSqlDatabase::contains(name))
        return {};
    QSqlDatabase db = QSqlDatabase::database(name, false);
    // An import sends its rows through this connection between requests: any statement of ours
    // on it, even a check, would break the import's statement under way.
    if (importRunsOn(user.id, connectionId))
        return db;
    // A connection the server dropped (restart, terminated backend) still looks open until it
    // is used: try it, so the caller gets a reopened connection instead of a first failure.
    // The same question tells whether an applied statement turned the literal setting off.
    if (db.isOpen() && !keepsStandardStrings(db))
        db.close();
    if (db.isOpen())
        return db;
    QString why;
    if (!db.open()) {
        why = QStringLiteral("%1 cannot be reached right now: %2")
                  .arg(db.databaseName(), pg::firstLine(db.lastError()));
    } else if (settleDesignConnection(db, &why)) {
        return db;
    }
    db.close();
    if (error)
        *error = why;
    return {};
}

void App::forgetOpenDatabases(int userId)
{
    // Found by their registry names, so that this works also when the own database does not.
    const QString prefix = targetName(userId, 0).chopped(1);
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(prefix) && !importRunsOn(userId, name.mid(prefix.size()).toInt()))  // the import ends on its own
            QSqlDatabase::removeDatabase(name);
}

http::Response App::listConnections(const User& user)
{
    QSqlQuery rows;
    rows.prepare(QStringLiteral(
        "SELECT id, name, host, port, dbname, username FROM quarn.connections "
        "WHERE user_id = ? ORDER BY name"));
    rows.addBindValue(user.id);
    if (!db::exec(rows))
        return error("could not list the connections", 500);
    QJsonArray list;
    while (rows.next()) {
        const int id = rows.value(0).toInt();
        list.append(QJsonObject{
            {"id", id},
            {"name", rows.value(1).toString()},
            {"host", rows.value(2).toString()},
            {"port", rows.value(3).toInt()},
            {"dbname", rows.value(4).toString()},
            {"username", rows.value(5).toString()},
            {"open", isOpen(target(user, id))},
        });
    }
    return http::Response::json({{"connections", list}});
}

http::Response App::saveConnection(const User& user, const QJsonObject& body)
{
    if (holdsNul(body, {QStringLiteral("name"), QStringLiteral("host"), QStringLiteral("dbname"), QStringLiteral("username")}))
        return error("The connection's details cannot contain the character NUL.", 400);
    const QString name = trimmed(body, "name");
    const QString dbname = trimmed(body, "dbname");
    if (name.isEmpty() || dbname.isEmpty())
        return error("Give the connection a name and a database.", 400);

    const int id = body.value("id").toInt(0);
    QString host = trimmed(body, "host");
    if (host.isEmpty())
        host = QStringLiteral("/var/run/postgresql");
    const QJsonValue portValue = body.value("port");
    const int port = portValue.isDouble() ? portValue.toInt(5432) : 5432;

    QSqlQuery save;
    save.prepare(id != 0
        ? QStringLiteral("UPDATE quarn.connections SET name = ?, host = ?, port = ?, dbname = ?, "
                         "username = ? WHERE id = ? AND user_id = ? RETURNING id")
        : QStringLiteral("INSERT INTO quarn.connections (name, host, port, dbname, username, user_id) "
                         "VALUES (?, ?, ?, ?, ?, ?) RETURNING id"));
    save.addBindValue(name);
    save.addBindValue(host);
    save.addBindValue(port);
    save.addBindValue(dbname);
    save.addBindValue(trimmed(body, "username"));
    if (id != 0)
        save.addBindValue(id);
    save.addBindValue(user.id);
    if (!db::exec(save))
        return error("could not save the connection", 500);
    if (!save.next())
        return error("no such connection", 404);

    const int saved = save.value(0).toInt();
    // The open database was reached with the old details: it has to be opened again.
    QSqlDatabase::removeDatabase(targetName(user.id, saved));
    return http::Response::json({{"ok", true}, {"id", saved}});
}

bool ownsConnection(int userId, int connectionId)
{
    QSqlQuery owned;
    owned.prepare(QStringLiteral("SELECT 1 FROM quarn.connections WHERE id = ? AND user_id = ?"));
    owned.addBindValue(connectionId);
    owned.addBindValue(userId);
    return db::exec(owned) && owned.next();
}

http::Response App::deleteConnection(const User& user, const QJsonObject& body)
{
    const int id = body.value("id").toInt(0);
    // The history of its applies stays unless the user asked to drop it too; kept, it loses only
    // the link to the connection (the database's name and place stay with it).
    QSqlQuery remove;
    remove.prepare(body.value("keepHistory").toBool(true)
                       ? QStringLiteral("DELETE FROM quarn.connections WHERE id = ? AND user_id = ?")
                       : QStringLiteral("WITH gone AS (DELETE FROM quarn.connections WHERE id = ? AND user_id = ? RETURNING id), "
                                        "history AS (DELETE FROM quarn.applies WHERE connection_id IN (SELECT id FROM gone)) "
                                        "SELECT count(*) FROM gone"));
    remove.addBindValue(id);
    remove.addBindValue(user.id);
    QSqlDatabase::removeDatabase(targetName(user.id, id));
    if (!db::exec(remove))
        return error("could not delete the connection", 500);
    const bool deleted = remove.isSelect() ? remove.next() && remove.value(0).toInt() > 0 : remove.numRowsAffected() > 0;
    return http::Response::json({{"ok", deleted}});
}

http::Response App::openConnection(const User& user, const QJsonObject& body)
{
    const int id = body.value("id").toInt(0);
    if (holdsNul(body, {QStringLiteral("password")}))
        return error("The password cannot contain the character NUL.", 400);
    QSqlQuery row;
    row.prepare(QStringLiteral(
        "SELECT host, port, dbname, username FROM quarn.connections WHERE id = ? AND user_id = ?"));
    row.addBindValue(id);
    row.addBindValue(user.id);
    if (!db::exec(row))
        return error("could not read the connection", 500);
    if (!row.next())
        return error("no such connection", 404);

    const QString name = targetName(user.id, id);
    QSqlDatabase::removeDatabase(name);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(row.value(0).toString());
        db.setPort(row.value(1).toInt());
        db.setDatabaseName(row.value(2).toString());
        db.setUserName(row.value(3).toString());
        // Kept only inside the registered connection, so that a dropped one can be reopened.
        db.setPassword(body.value("password").toString());
        db.setConnectOptions(kTargetOptions);
        if (db.open()) {
            if (settleDesignConnection(db, &failure))
                return http::Response::json({{"ok", true}});
            db.close();
        } else {
            failure = shortError(db.lastError().databaseText());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error(failure.isEmpty() ? QStringLiteral("could not connect") : failure, 400);
}

} // namespace quarn
