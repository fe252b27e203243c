#pragma once

#include "http/HttpServer.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// What the design and import endpoints share when they work on a user's open database.
namespace quarn {

bool isOpen(const QSqlDatabase& db);

// The live design of `db`, or an empty object with *failure set to the 500 answer.
QJsonObject readDesign(const QSqlDatabase& db, std::optional<http::Response>* failure);

// Begins the one transaction in which changes run; a statement that would wait longer than
// five seconds for a lock fails instead of holding the server.
bool beginChanges(QSqlDatabase db);

} // namespace quarn
