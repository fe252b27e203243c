#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Making one database match another: a design from elsewhere rewritten onto the ids of the
// database that is to change, so that the planner alters what exists and creates the rest.
namespace quarn::model {

// The source design with the target's ids wherever the target has an object of the same
// name (tables by schema and name, fields, rules and indexes within their table,
// relationships across the design); every other object gets a new id "new-<kind>:<source id>".
// Indexes known only by their definition that the target lacks are left out, each with a
// note in *notes (when given). Returns exactly "tables" and "relationships".
QJsonObject mapOnto(const QJsonObject& source, const QJsonObject& target, QList<QString>* notes = nullptr);

} // namespace quarn::model
