#include "common/Reconnect.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quarn::db {

namespace {

bool s_reachable = true;

QSqlDatabase own()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

// Tries the own connection's settings on a copy: a failed open would leave the own connection
// closed, and Qt tries to open a closed default connection (and warns) for every query made on it.
QString trialOpen()
{
    const QString name = QStringLiteral("quarn-reconnect");
    QString failure;
    {
        QSqlDatabase trial = QSqlDatabase::cloneDatabase(own(), name);
        if (trial.open())
            trial.close();
        else
            failure = trial.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}

} // namespace

bool answers(const QSqlDatabase& db)
{
    return db.isValid() && db.isOpen() && QSqlQuery(QStringLiteral("SELECT 1"), db).isActive();
}

bool reachable()
{
    return s_reachable;
}

bool reconnect()
{
    QString failure = trialOpen();
    if (failure.isEmpty()) {
        QSqlDatabase db = own();
        db.close();
        if (db.open()) {
            if (!s_reachable)
                qInfo("database: connected again");
            s_reachable = true;
            return true;
        }
        failure = db.lastError().text();
    }
    if (s_reachable)
        qCritical("database: %s", qPrintable(failure.trimmed()));
    s_reachable = false;
    return false;
}

bool runAgain(QSqlQuery& query)
{
    // Once an outage is known, the next request tries again rather than every statement.
    const QSqlDatabase db = own();
    if (!s_reachable || query.driver() != db.driver() || answers(db) || !reconnect())
        return false;
    QSqlQuery again(own());
    if (again.prepare(query.lastQuery())) {
        for (const QVariant& value : query.boundValues())
            again.addBindValue(value);
        again.exec();
    }
    query = again;
    return query.isActive();
}

} // namespace quarn::db
