#pragma once

#include "http/HttpServer.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// What the design and import endpoints share when they work on a user's open database.
namespace quarn {

bool isOpen(const QSqlDatabase& db);

// A user's open database with its live design, or the answer that says why there is none.
struct OpenDesign {
    QSqlDatabase db;
    QJsonObject design;
    std::optional<http::Response> failure;
};

// Reads the design of `db`; the failure is 409 with `notOpen` when the database is not open and
// 500 when its design cannot be read.
OpenDesign openDesign(const QSqlDatabase& db, const QString& notOpen = QStringLiteral("not open"));

// Begins the one transaction in which changes run; a statement that would wait longer than
// five seconds for a lock fails instead of holding the server.
bool beginChanges(QSqlDatabase db);

} // namespace quarn
