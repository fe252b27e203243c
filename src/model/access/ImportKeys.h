#pragma once

#include "model/planner/Diff.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The keys and no-duplicates rules of an imported table, made after its rows are in: a file
// can hold rows that break a key it declares, and then only that key is left out.
namespace quarn::model {

struct KeyStep {
    enum Kind { PrimaryKey, UniqueField, UniqueIndex };
    Step step;
    Kind kind = PrimaryKey;
    QString table;
    QString fields; // as the user reads them: "Category + Name"
};

// The note for a key that the rows break; `reason` is PostgreSQL's.
QString leftOutNote(const KeyStep& key, const QString& reason);

// `table` (a table object of the design) without its primary key, its fields' no-duplicates
// rules and its unique indexes.
QJsonObject withoutKeys(const QJsonObject& table);

// The statements that give the table in `schema` what withoutKeys took away, in the form the
// planner writes them, so that planning the result again finds nothing to do.
QList<KeyStep> keySteps(const QString& schema, const QJsonObject& table);

} // namespace quarn::model
