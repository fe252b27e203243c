#pragma once

#include "http/HttpServer.h"
#include "model/Design.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace quarn::model {
struct Plan;
}

// What the design and import endpoints share when they work on a user's open database.
namespace quarn {

bool isOpen(const QSqlDatabase& db);

// A user's open database with its live design, or the answer that says why there is none.
struct OpenDesign {
    QSqlDatabase db;
    QJsonObject design;
    model::Design records;  // the same design as records, for the planner
    std::optional<http::Response> failure;
};

// Reads the design of `db`; the failure is 409 with `notOpen` when the database is not open, 503
// with `unreachable` when it was open but cannot be reached now (see App::target) or when the
// connection is lost while reading, and 500 when its design cannot be read.
OpenDesign openDesign(const QSqlDatabase& db, const QString& unreachable,
                      const QString& notOpen = QStringLiteral("not open"));

// Begins the one transaction in which changes run; a statement that would wait longer than
// five seconds for a lock fails instead of holding the server.
bool beginChanges(QSqlDatabase db);

// The answer when a request names no open database: 409 "not open", or 503 with `why` when
// an open one was lost and cannot be opened again (see App::target).
http::Response notOpen(const QString& why);

// After a failure on `db` (with any transaction rolled back): when the connection itself is
// gone, it is closed so that the next request opens it again, and the answer tells what was
// lost while `doing` what; otherwise nothing, and the caller reports the failure as it is.
std::optional<http::Response> lostConnection(QSqlDatabase db, const QString& doing);


// Adds to a plan what each step locks and does to the data, with "lock" warnings for steps that
// read or rewrite a table over the size the request names ("lockLimit", in MB; 100 by default).
void annotateForReview(const QSqlDatabase& db, model::Plan& plan, const QJsonObject& body);

} // namespace quarn
