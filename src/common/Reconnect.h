#pragma once

#include <QSqlDatabase>

class QSqlQuery;

// PostgreSQL drops connections when it restarts or ends a backend, and a dropped connection
// still looks open until it is used. The server's own connection is opened again here; the
// design databases use the same test to be reopened by the web layer.
namespace quarn::db {

// Whether `db` is open and still answers. Outside a transaction a failing "SELECT 1" means
// the connection itself is gone.
bool answers(const QSqlDatabase& db);

// False from the moment the own database could not be opened again until it can be.
bool reachable();

// Opens the own connection anew; the first failure of an outage and the recovery are logged.
bool reconnect();

// After `query` failed on the own connection: when the connection was lost and opens again,
// runs the query once more on the new one and leaves its result in `query`.
bool runAgain(QSqlQuery& query);

} // namespace quarn::db
