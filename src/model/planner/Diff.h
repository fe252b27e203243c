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
};

struct Plan {
    QList<Step> steps;
    QJsonArray warnings;  // {"level": "stop" | "loss" | "info", "text": ...}, in the order found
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
