#pragma once

#include <QJsonObject>
#include <QString>

// Names that PostgreSQL takes without quotes, for users who would rather not quote "Order Lines"
// in every query.
namespace quarn::model {

// `name` in lower case with every run of blanks and punctuation as one "_", letters of any
// alphabet (accents too) and digits kept; a leading digit gets a "_" before it.
QString sqlName(const QString& name);

// The design read from an Access file (see readAccess) with every table, field and relationship
// given its sqlName, cut to fit and numbered where two would clash; the tables stay in their
// order. A renamed table or field without a description gets its Access name as one.
QJsonObject withSqlNames(const QJsonObject& design);

} // namespace quarn::model
