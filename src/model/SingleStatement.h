#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

struct pg_conn;

namespace quarn::model {

// The libpq connection behind an open QPSQL connection, or null.
pg_conn* libpqConnection(const QSqlDatabase& db);

// Runs `sql` as exactly one statement through the extended query protocol, in which
// PostgreSQL refuses a text that holds several: a COMMIT slipped into a data check or a plan
// step cannot end the transaction around it, and nothing after it runs. `row` receives the
// first row's values as text (NULL as a null QVariant). On failure `*error` is PostgreSQL's
// message: its first line without the severity word, at most 300 characters, and `*state`
// its SQLSTATE (empty when the failure was not the server's answer).
bool runStatement(const QSqlDatabase& db, const QString& sql, QVariantList* row = nullptr,
                  QString* error = nullptr, QString* state = nullptr);

} // namespace quarn::model
