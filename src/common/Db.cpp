/*
 * Opens the default PostgreSQL connection from settings with fixed defaults, and runs prepared
 * queries with one more attempt through runAgain. It quotes text and names for SQL built as
 * strings. It also applies the numbered scripts under :/sql once each, recording their versions in
 * quarn.schema_migrations. migrate works on the default connection, so open must have succeeded
 * first. Each script and its version row commit or roll back together.
 */
#include "common/Db.h"

#include "common/Reconnect.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quarn::db {

namespace {

// Reads the leading three digits as the version. For example, "007_tables.sql" gives 7, and a name
// without leading digits gives 0.
int fileVersion(const QString& name)
{
    bool ok = false;
    const int version = name.left(3).toInt(&ok);
    return ok ? version : 0;
}

// Removes NUL characters and doubles each quote character inside the text. For example, ab"c
// quoted with a double quote becomes "ab""c".
QString quoted(QString text, QChar quote)
{
    text.remove(QChar(0));
    text.replace(quote, QString(2, quote));
    return quote + text + quote;
}

} // namespace

bool open(const QSettings& settings)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    db.setHostName(settings.value("database/host", "/var/run/postgresql").toString());
    db.setPort(settings.value("database/port", 5432).toInt());
    db.setDatabaseName(settings.value("database/name", "quarnel").toString());
    db.setUserName(settings.value("database/user").toString());
    db.setPassword(settings.value("database/password").toString());
    db.setConnectOptions(QStringLiteral("application_name=quarn;options='-c client_min_messages=warning'"));
    if (!db.open()) {
        qCritical("database: %s", qPrintable(db.lastError().text()));
        return false;
    }
    return true;
}

bool exec(QSqlQuery& query)
{
    // A failed query gets one more try through runAgain before it counts as failed.
    if (query.exec() || runAgain(query))
        return true;
    // While the database cannot be reached, the outage has been logged once already.
    if (reachable())
        qWarning("sql: %s", qPrintable(query.lastError().text()));
    return false;
}

QString literal(const QString& text)
{
    // A backslash makes it an E'' string with the backslash doubled: that reads the same
    // whether the server takes backslashes in plain strings as escapes or not, so the text
    // cannot end early wherever the SQL runs, a creation script fed to another server too.
    if (text.contains(QLatin1Char('\\')))
        return QLatin1Char('E') + quoted(QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")), QLatin1Char('\''));
    // For example, a\b becomes E'a\\b', and it's becomes 'it''s'.
    return quoted(text, QLatin1Char('\''));
}

QString ident(const QString& name)
{
    // For example, my "t" becomes "my ""t""", so the name keeps its case and spaces.
    return quoted(name, QLatin1Char('"'));
}

bool migrate()
{
    QSqlDatabase db = QSqlDatabase::database();
    QSqlQuery boot(db);
    if (!boot.exec(QStringLiteral(
            "CREATE SCHEMA IF NOT EXISTS quarn; CREATE TABLE IF NOT EXISTS quarn.schema_migrations "
            "(version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())"))) {
        qCritical("migrate: %s", qPrintable(boot.lastError().text()));
        return false;
    }
    // Sorting by name applies the scripts in version order, because the three-digit zero-padded
    // prefixes sort the same as numbers.
    const QStringList files = QDir(QStringLiteral(":/sql"))
                                  .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const int version = fileVersion(name);
        QSqlQuery seen(db);
        seen.prepare(QStringLiteral("SELECT 1 FROM quarn.schema_migrations WHERE version = ?"));
        seen.addBindValue(version);
        if (!exec(seen))
            return false;
        // A version already recorded is skipped, so running migrate again applies only new
        // scripts.
        if (seen.next())
            continue;
        QFile file(QStringLiteral(":/sql/") + name);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // The transaction ties the script to its version row. After a failure, neither stays, and
        // the next start tries that script again.
        db.transaction();
        QSqlQuery script(db);
        bool ok = script.exec(QString::fromUtf8(file.readAll()));
        if (ok) {
            QSqlQuery record(db);
            record.prepare(QStringLiteral("INSERT INTO quarn.schema_migrations (version) VALUES (?)"));
            record.addBindValue(version);
            ok = record.exec();
        }
        if (!ok) {
            qCritical("migrate %s: %s", qPrintable(name), qPrintable(script.lastError().text()));
            db.rollback();
            return false;
        }
        db.commit();
        qInfo("applied %s", qPrintable(name));
    }
    return true;
}

} // namespace quarn::db
