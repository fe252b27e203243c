/*
 * Reaches the test cluster named by environment variables. open configures a named QPSQL
 * connection. fresh recreates a database through a short-lived admin connection to "postgres". run
 * fails the current QTest when the SQL fails. value uses a throwaway connection for each call.
 * writeConfig renders an INI file. Host, port and superuser are read from the environment on every
 * call, so TestCluster::useForTests affects all later calls.
 */
#include "TestDb.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace testdb {

bool available() { return !qEnvironmentVariableIsEmpty("QUARN_TEST_PGHOST"); }
bool mustNotSkip() { return !qEnvironmentVariableIsEmpty("CI"); }
QString host() { return qEnvironmentVariable("QUARN_TEST_PGHOST"); }
int port() { return qEnvironmentVariableIntValue("QUARN_TEST_PGPORT"); }
QString superuser() { return qEnvironmentVariable("QUARN_TEST_PGUSER", "postgres"); }

QSqlDatabase open(const QString& connection, const QString& database)
{
    // A registered connection is fetched without opening it, and its settings are then replaced
    // below before open. Otherwise a new QPSQL connection is added under that name.
    QSqlDatabase db = QSqlDatabase::contains(connection)
        ? QSqlDatabase::database(connection, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(host());
    db.setPort(port());
    db.setUserName(superuser());
    db.setDatabaseName(database);
    // Server messages below warning, such as the notice from DROP ... IF EXISTS on an absent
    // database, stay out of the test output.
    db.setConnectOptions(QStringLiteral("options='-c client_min_messages=warning'"));
    // A failed open only warns; the unopened handle is still returned.
    if (!db.open())
        qWarning("test database %s: %s", qPrintable(database), qPrintable(db.lastError().text()));
    return db;
}

QSqlDatabase fresh(const QString& name, const QString& connectionName)
{
    {
        QSqlDatabase admin = open(QStringLiteral("testdb-admin"), QStringLiteral("postgres"));
        QSqlQuery q(admin);
        // FORCE ends other sessions on that database, so a connection left from an earlier run
        // cannot block the drop. The result is not checked because the database may not exist yet.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
        if (!q.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name)))
            qWarning("create database %s: %s", qPrintable(name), qPrintable(q.lastError().text()));
        admin.close();
    }
    // The admin handle and its query left scope at the closing brace, so the connection is no
    // longer in use when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("testdb-admin"));
    return open(connectionName.isEmpty() ? name : connectionName, name);
}

bool run(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    QTest::qFail(qPrintable(QStringLiteral("SQL failed: %1\n%2").arg(q.lastError().text(), sql)),
                 __FILE__, __LINE__);
    return false;
}

// A new registration on each call means a connection broken by a cluster restart is never reused.
// The inner scope ends every handle before removeDatabase.
QVariant value(const QString& database, const QString& sql)
{
    const QString name = QStringLiteral("testdb-value");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(host());
        db.setPort(port());
        db.setUserName(superuser());
        db.setDatabaseName(database);
        QSqlQuery q(db);
        // A failed open, a failed exec or an empty result each leave `result` invalid.
        if (db.open() && q.exec(sql) && q.next())
            result = q.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

QString writeConfig(const QString& dir, const QString& name, const QStringList& extra)
{
    const QString path = dir + QStringLiteral("/quarnel.ini");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QMap<QString, QStringList> groups;
    // The database group is built from the environment first, and extra lines are appended after
    // it, into their own group or into one that already exists.
    groups["database"] << "host=" + host() << "port=" + QString::number(port())
                       << "name=" + name << "user=" + superuser();
    for (const QString& line : extra) {
        // For example, "web/port=8096" gives group "web" and line "port=8096". A line without a
        // slash gives -1, so left returns the whole line as the group name and mid(0) repeats it
        // as the entry.
        const int slash = line.indexOf('/');
        groups[line.left(slash)] << line.mid(slash + 1);
    }
    // QMap iterates in key order, so groups come out sorted by name, e.g. "database" before "web".
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        file.write("[" + it.key().toUtf8() + "]\n");
        for (const QString& line : it.value())
            file.write(line.toUtf8() + "\n");
    }
    return path;
}

} // namespace testdb
