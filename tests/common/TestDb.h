#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

// The throwaway PostgreSQL cluster that scripts/test.sh starts; its socket folder, port and
// superuser arrive in QUARN_TEST_PGHOST, QUARN_TEST_PGPORT and QUARN_TEST_PGUSER.
namespace testdb {

bool available();
// True when the environment variable CI is set to anything but an empty text.
bool mustNotSkip();
QString host();
int port();
QString superuser();

// An open connection to an existing database, registered under `connection` (reused when it is).
QSqlDatabase open(const QString& connection, const QString& database);

// Drops and creates a database of that name (use a name unique to the test program) and
// returns an open connection to it registered under `connectionName` (default: the name).
QSqlDatabase fresh(const QString& name, const QString& connectionName = QString());

// Runs SQL on a connection; fails the current test with the error text when it fails.
bool run(QSqlDatabase db, const QString& sql);

// The first value of `sql` run on `database` over a connection of its own, which makes it safe
// while the cluster restarts; invalid when the query fails.
QVariant value(const QString& database, const QString& sql);

// Writes an INI configuration for quarn that points at database `name` in the test
// cluster, plus any extra "group/key=value" lines; returns its path inside `dir`.
QString writeConfig(const QString& dir, const QString& name, const QStringList& extra = {});

} // namespace testdb

// Skips the current test when `condition` does not hold; fails it instead when the environment
// variable CI is set, so that a broken harness cannot pass by skipping everything.
#define QUARN_REQUIRE(condition, why) \
    do { \
        if (!(condition)) { \
            if (testdb::mustNotSkip()) \
                QFAIL(why " (CI is set, so this fails instead of skipping)"); \
            QSKIP(why); \
        } \
    } while (0)

#define QUARN_REQUIRE_DB() QUARN_REQUIRE(testdb::available(), "no test cluster: run scripts/test.sh")
