#pragma once

#include <QJsonObject>
#include <QString>

class QSqlDatabase;

namespace quarn::model {

// One SQL script that creates the whole design from nothing (schemas, tables, keys, rules,
// indexes, descriptions, relationships; no rows), in one transaction. `db` is an open
// connection used to read types and check schemas; `name` goes into the first line.
// Returns an empty string, with the planner's message in *error (when given), when the
// design cannot be planned.
QString createScript(const QSqlDatabase& db, const QJsonObject& design, const QString& name, QString* error = nullptr);

} // namespace quarn::model
