/*
 * Prepares a newly opened design connection. It forces standard_conforming_strings on and checks
 * that the setting held. It then compares the connection's cluster-and-database identity with that
 * of the default connection, refusing a match or an unreadable identity.
 */
#include "web/DesignConnection.h"

#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

// Which database a connection reaches, however its host was spelled: the cluster's own
// identifier and the database's number in it.
QString identity(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    // The cluster's system identifier joined with the current database's oid, as "identifier/oid",
    // is unique per database; any failure gives an empty string.
    const bool read = q.exec(QStringLiteral(
                          "SELECT system_identifier::text || '/' || (SELECT oid FROM pg_database "
                          "WHERE datname = current_database())::text FROM pg_control_system()"))
        && q.next();
    return read ? q.value(0).toString() : QString();
}

bool failed(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool keepsStandardStrings(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SHOW standard_conforming_strings")) && q.next()
        && q.value(0).toString() == QLatin1String("on");
}

bool settleDesignConnection(QSqlDatabase db, QString* error)
{
    QSqlQuery set(db);
    // The SET result is ignored, because keepsStandardStrings reads the setting back, which
    // catches both a failed SET and one that did not take.
    set.exec(QStringLiteral("SET standard_conforming_strings = on"));
    if (!keepsStandardStrings(db))
        return failed(error, QStringLiteral("Quarnel could not turn standard_conforming_strings on for this database."));
    const QString own = identity(QSqlDatabase::database());
    const QString reached = identity(db);
    // When either identity is unreadable, the connection is refused rather than assumed to be a
    // different database.
    if (own.isEmpty() || reached.isEmpty())
        return failed(error, QStringLiteral("Quarnel could not tell whether this is its own database, so it stays "
                                            "closed."));
    if (own == reached)
        return failed(error, QStringLiteral("This is Quarnel's own database. Open another database to design it."));
    return true;
}

} // namespace quarn
