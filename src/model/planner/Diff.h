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

struct Step {
    QString say;
    QString sql;  // one statement, no trailing semicolon
    QString locks{};  // what it blocks, in words; empty until annotateEffects
    QString work{};   // what it does to the rows, in words
};

struct Plan {
    QList<Step> steps;
    QJsonArray warnings;  // {"level": "stop" | "loss" | "info" | "lock", "text": ...}, in the order found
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
// rolled back, so `db` must not be inside a transaction of the caller.
Plan plan(const QSqlDatabase& db, const QJsonObject& current, const QJsonObject& draft);

} // namespace quarn::model
