#pragma once

#include "model/Design.h"

#include <QJsonObject>
#include <QString>

class QSqlDatabase;

// Reading the design of a live PostgreSQL database into a design document:
// {"tables": [...], "relationships": [...]} with catalog object numbers as ids.
namespace quarn::model {

// The design of every ordinary and partitioned table (partitions left out) in every user
// schema, read with four catalog queries. On failure returns an empty object and stores the
// failing query's error text in *error (when given); there is no partial result. `records`
// (when given) receives the same design as records, which the planner takes without reading
// the document again.
QJsonObject introspect(const QSqlDatabase& db, QString* error = nullptr, Design* records = nullptr);

// The label a column's type has in the words of Access users ("Short Text", "AutoNumber"),
// or the base type itself when no label fits. Length, precision and scale are 0 when the
// type declares none.
QString accessType(const QString& baseType, bool autoNumber, int length, int precision, int scale);

} // namespace quarn::model
