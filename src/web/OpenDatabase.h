#pragma once

#include "http/HttpServer.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

class QSqlError;

namespace quarn::model {
struct Plan;
}

// What the design and import endpoints share when they work on a user's open database.
namespace quarn {

bool isOpen(const QSqlDatabase& db);

// The live design of `db`, or an empty object with *failure set to the 500 answer.
QJsonObject readDesign(const QSqlDatabase& db, std::optional<http::Response>* failure);

// Begins the one transaction in which changes run; a statement that would wait longer than
// five seconds for a lock fails instead of holding the server.
bool beginChanges(QSqlDatabase db);

// Adds to a plan what each step locks and does to the data, with "lock" warnings for steps that
// read or rewrite a table over the size the request names ("lockLimit", in MB; 100 by default).
void annotateForReview(const QSqlDatabase& db, model::Plan& plan, const QJsonObject& body);

// The first line of a failed statement's message without its severity word ("ERROR:  ").
QString postgresMessage(const QSqlError& failure);

} // namespace quarn
