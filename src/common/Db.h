#pragma once

#include <QString>

class QSettings;
class QSqlQuery;

// The server's own database (the default Qt connection) and the quoting used by every
// piece of SQL that has to be assembled as text.
namespace quarn::db {

bool open(const QSettings& settings);
bool migrate();
// Runs a prepared query on the own database and logs its failure; when the connection was lost
// it is opened again and the query run once more (see Reconnect.h).
bool exec(QSqlQuery& query);
QString literal(const QString& text);
QString ident(const QString& name);

} // namespace quarn::db
