#pragma once

#include <QSqlDatabase>
#include <QString>

// What every freshly opened design connection must be before a plan is made on it.
namespace quarn {

// Makes string literals read the standard way whatever the database's own settings, so that
// the quoted texts of a plan mean what they say, and refuses the server's own database, which
// holds every sign-in's password hash and sessions. False with `*error` set (a message for
// people) when the connection must not be used; the caller closes it.
bool settleDesignConnection(QSqlDatabase db, QString* error);

// Whether a connection that is open still has the setting: a statement may have changed it.
bool keepsStandardStrings(const QSqlDatabase& db);

} // namespace quarn
