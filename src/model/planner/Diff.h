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

struct Design;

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
    QString locks{};  // what it blocks, in words; empty until annotateEffects
    QString work{};   // what it does to the rows, in words
    // The planner's own preparation for the step after it (a default cleared so that the type
    // can change), shown to the user as part of that step.
    bool partOfNext = false;
};

// How much a warning weighs: "stop" blocks applying, "loss" loses data, "info" tells, "lock"
// points at a step that holds a large table for long.
enum class WarningLevel { Stop, Loss, Info, Lock };

// A warning as the plan document carries it: {"level": ..., "text": ...}, and "details" (the
// server's own words behind a plain-words text, shown on request) when there are any.
QJsonObject warning(WarningLevel level, const QString& text, const QString& details = QString());

struct Plan {
    QList<Step> steps;
    QJsonArray warnings;  // warning() objects, in the order found
    QString error;        // when set, steps and warnings are empty
    QString summary;      // the longest block, once the steps are annotated

    bool blocked() const;
    QByteArray hash() const;  // SHA-256 of the SQL only, as 64 lowercase hex characters
    QJsonObject toJson() const;
};

// A step as the review shows it: its words and SQL, and what it locks and does when known.
QJsonObject stepJson(const Step& step);

// Plans the change from `current` (introspected) to `draft` on the connection `db`.
// Only reads the database: every data question runs in a read-only transaction that is
// rolled back, so `db` must not be inside a transaction of the caller. `currentRecords`: the
// records introspection made of `current`, when the caller has them (reading a large
// document back is most of planning).
Plan plan(const QSqlDatabase& db, const QJsonObject& current, const QJsonObject& draft,
          const Design* currentRecords = nullptr);

} // namespace quarn::model
