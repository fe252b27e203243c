#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QSqlDatabase;

// The change planner: from the design a database has now and the design a user wants,
// the ordered SQL steps with plain-words descriptions and the warnings found in the data.
namespace quarn::model {

// What a step does, so that a caller can pick steps out without reading their SQL.
enum class StepKind {
    Change,             // any other change to a table, column, key, rule or index
    Describe,           // a description or Validation Text (a comment)
    CreateTable,
    DropTable,
    RenameTable,
    AddColumn,
    DropColumn,
    RenameColumn,
    CreateIndex,
    DropIndex,
    AddRelationship,
    DropRelationship,
    RenameRelationship,
    CopyRows,           // rows brought in from elsewhere (an import); not made by the planner
};

struct Step {
    QString say;
    QString sql;  // one statement, no trailing semicolon
    StepKind kind = StepKind::Change;
};

// How much a warning weighs: "stop" blocks applying, "loss" loses data, "info" tells.
enum class WarningLevel { Stop, Loss, Info };

// A warning as the plan document carries it: {"level": ..., "text": ...}.
QJsonObject warning(WarningLevel level, const QString& text);

struct Plan {
    QList<Step> steps;
    QJsonArray warnings;  // warning() objects, in the order found
    QString error;        // when set, steps and warnings are empty

    bool blocked() const;
    QByteArray hash() const;  // SHA-256 of the SQL only, as 64 lowercase hex characters
    QJsonObject toJson() const;
};

// Plans the change from `current` (introspected) to `draft` on the connection `db`.
// Only reads the database: every data question runs in a read-only transaction that is
// rolled back, so `db` must not be inside a transaction of the caller.
Plan plan(const QSqlDatabase& db, const QJsonObject& current, const QJsonObject& draft);

} // namespace quarn::model
