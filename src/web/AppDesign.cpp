/*
 * Serves the design endpoints for one of a user's connections: reading the live design with its
 * saved diagram positions, storing those positions, previewing and applying changes, writing a
 * creation script, and mapping one design onto another. Most handlers resolve the connection
 * through target and openDesign first, and return the failure response that openDesign gives. A
 * change is planned twice. With apply false, planChanges returns the annotated plan and its hash.
 * With apply true, it plans again from the live database and compares the hash the client sends
 * back. Only then does runPlan execute the steps, inside recorded, which writes the outcome to the
 * history.
 */
#include "web/App.h"

#include "common/Db.h"
#include "model/Compare.h"
#include "model/planner/Diff.h"
#include "model/Introspect.h"
#include "model/SingleStatement.h"
#include "model/planner/Script.h"
#include "web/OpenDatabase.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

// Sent with status 400 by planChanges, script and compare whenever isDesign refuses the body's
// model.
const QString kNoDesign = QStringLiteral("The request does not hold a design.");

// A design in a request: an object whose tables and relationships are lists. Anything else is
// refused rather than read as a design without tables, which would plan to delete them all.
bool isDesign(const QJsonValue& value)
{
    const QJsonObject design = value.toObject();
    // toObject turns a non-object into an empty object, so the isObject test is what refuses
    // arrays, strings and null. For example, {"tables": [], "relationships": {}} fails because
    // relationships is not a list.
    return value.isObject() && design.value("tables").isArray() && design.value("relationships").isArray();
}

// Runs every step in one transaction; the first failure rolls all of it back and names the step.
http::Response runPlan(const App::User& user, QSqlDatabase db, const model::Plan& plan, const QString& lostWhile)
{
    // If the transaction cannot be started, a lost connection is reported in preference to the
    // database's own message, which otherwise becomes a 500.
    if (!beginChanges(db))
        return lostConnection(db, lostWhile).value_or(error(shortError(db.lastError().text()), 500));
    for (const model::Step& step : plan.steps) {
        QString message;
        // runStatement puts the failure text into message. The step's label and its SQL both go
        // back in the 400 answer so the client can show where it stopped.
        if (model::runStatement(db, step.sql, nullptr, &message))
            continue;
        // The rollback comes before the connection check so the transaction is closed either way;
        // when the link is gone, the lost-connection answer replaces the step error.
        db.rollback();
        if (const auto lost = lostConnection(db, lostWhile))
            return *lost;
        return http::Response::json(
            {{"ok", false},
             {"step", step.say},
             {"sql", step.sql},
             {"error", QStringLiteral("Nothing was changed. PostgreSQL stopped at \u201c%1\u201d: %2")
                           .arg(step.say, message)}},
            400);
    }
    // A commit can fail after every step succeeded. The rollback of all steps is then left to the
    // database, and the message says nothing was changed unless the connection itself was lost.
    if (!db.commit()) {
        // Whether a commit that lost its connection went through cannot be known here.
        return lostConnection(db, QStringLiteral("committing; look at the database to see whether the changes were made"))
            .value_or(error("Nothing was changed: " + shortError(db.lastError().text()), 500));
    }
    // Logged only once the commit has succeeded.
    qInfo("user %s applied %lld changes to %s", qPrintable(user.name), qlonglong(plan.steps.size()),
          qPrintable(db.databaseName()));
    // recordApply reads "ok" from this body to decide whether the apply succeeded.
    return http::Response::json({{"ok", true}, {"applied", int(plan.steps.size())}});
}

} // namespace

http::Response App::model(const User& user, const http::Request& request)
{
    // A missing or non-numeric connection parameter becomes 0 through toInt.
    const int id = request.query.value(QStringLiteral("connection")).toInt();
    QString why;
    OpenDesign open = openDesign(target(user, id, &why), why);
    if (open.failure)
        return *open.failure;
    QJsonObject& design = open.design;

    // Positions are keyed "schema.table"; for example, a row (public, orders, 10, 20) becomes
    // "public.orders": [10, 20].
    QJsonObject layout;
    QSqlQuery positions;
    // The join on user_id means a guessed connection id of another user returns no positions.
    positions.prepare(QStringLiteral(
        "SELECT schema_name, table_name, x, y FROM quarn.layouts l JOIN quarn.connections c "
        "ON c.id = l.connection_id WHERE l.connection_id = ? AND c.user_id = ?"));
    positions.addBindValue(id);
    positions.addBindValue(user.id);
    if (!db::exec(positions))
        return error("could not read the diagram positions", 500);
    while (positions.next())
        layout.insert(positions.value(0).toString() + QLatin1Char('.') + positions.value(1).toString(),
                      QJsonArray{positions.value(2).toDouble(), positions.value(3).toDouble()});
    // The layout and database name are added to the design object from openDesign before it is
    // sent.
    design.insert("layout", layout);
    design.insert("database", open.db.databaseName());
    return http::Response::json(design);
}

http::Response App::saveLayout(const User& user, const QJsonObject& body)
{
    const int id = body.value("connection").toInt();
    if (!ownsConnection(user.id, id))
        return error("no such connection", 404);
    // Positions are kept only for the tables the database has, so what a request can store is
    // bounded by the design, not by the size of the request.
    const QSqlDatabase db = target(user, id);
    if (!isOpen(db))
        return error("not open", 409);
    // Only ordinary and partitioned tables that are not themselves partitions count, so views and
    // partitions never get a stored position.
    QSqlQuery tables(db);
    if (!tables.exec(QStringLiteral(
            "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition")))
        return error(shortError(tables.lastError().text()), 500);
    QSet<std::pair<QString, QString>> known;
    while (tables.next())
        known.insert({tables.value(0).toString(), tables.value(1).toString()});

    // One position a table; a later one for the same table wins.
    QMap<std::pair<QString, QString>, std::pair<double, double>> wanted;
    // Entries with missing names get empty strings, which are not in known and are skipped; a
    // missing x or y is stored as 0.
    for (const QJsonValue& value : body.value("positions").toArray()) {
        const QJsonObject position = value.toObject();
        const std::pair<QString, QString> table{position.value("schema").toString(), position.value("table").toString()};
        if (known.contains(table))
            wanted.insert(table, {position.value("x").toDouble(), position.value("y").toDouble()});
    }
    // stored counts the upserts made, which is fewer than the positions sent when some name
    // unknown tables or repeat one.
    int stored = 0;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // The upsert runs on the default connection, the server's own database, not on db.
        QSqlQuery upsert;
        upsert.prepare(QStringLiteral(
            "INSERT INTO quarn.layouts (connection_id, schema_name, table_name, x, y) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT (connection_id, schema_name, table_name) DO UPDATE SET x = EXCLUDED.x, y = EXCLUDED.y"));
        upsert.addBindValue(id);
        upsert.addBindValue(it.key().first);
        upsert.addBindValue(it.key().second);
        upsert.addBindValue(it.value().first);
        upsert.addBindValue(it.value().second);
        if (!db::exec(upsert))
            return error("could not save the diagram positions", 500);
        ++stored;
    }
    return http::Response::json({{"ok", true}, {"stored", stored}});
}

http::Response App::planChanges(const User& user, const QJsonObject& body, bool apply)
{
    QString why;
    const OpenDesign open = openDesign(target(user, body.value("connection").toInt(), &why), why);
    if (open.failure)
        return *open.failure;
    if (!isDesign(body.value("model")))
        return error(kNoDesign, 400);
    QSqlDatabase db = open.db;
    const QString lostWhile = apply ? QStringLiteral("applying; nothing was changed")
                                    : QStringLiteral("planning; nothing was changed");
    // model::plan compares the live design with the requested one; the records from openDesign are
    // passed along.
    const model::Plan plan = model::plan(db, open.design, body.value("model").toObject(), &open.records);
    // The data checks turn their failures into warnings; a lost connection is no warning.
    if (const auto lost = lostConnection(db, lostWhile))
        return *lost;
    if (!plan.error.isEmpty())
        return error(plan.error, 400);
    // The preview annotates a copy and returns it. The client keeps its hash and sends it back
    // with the apply.
    if (!apply) {
        model::Plan review = plan;
        annotateForReview(db, review, body);
        return http::Response::json(review.toJson());
    }

    // The plan is rebuilt from the live database on apply, so any change since the preview gives a
    // different hash and this 409.
    if (body.value("hash").toString() != QString::fromLatin1(plan.hash()))
        return error("The database changed since the preview. Look at the changes again before applying.", 409);
    if (plan.blocked())
        return error("Some changes cannot be applied with the data as it is. See the warnings.", 400);
    // An empty plan answers ok with 0 applied, without opening a transaction or writing a history
    // row.
    if (plan.steps.isEmpty())
        return http::Response::json({{"ok", true}, {"applied", 0}});

    // recorded times runPlan and writes the steps and hash to the history whatever the result. The
    // lambda's references stay valid because recorded calls it before returning.
    return recorded(user, body.value("connection").toInt(), db, QStringLiteral("design"),
                    plan.toJson().value("steps").toArray(), plan.hash(), [&] { return runPlan(user, db, plan, lostWhile); });
}

http::Response App::script(const User& user, const QJsonObject& body)
{
    QString why;
    // The script needs only an open connection, not the live design.
    const QSqlDatabase db = target(user, body.value("connection").toInt(), &why);
    if (!isOpen(db))
        return notOpen(why);
    if (!isDesign(body.value("model")))
        return error(kNoDesign, 400);
    const QString text = model::createScript(db, body.value("model").toObject(),
                                             QStringLiteral("Design of the database %1").arg(db.databaseName()), &why);
    // An empty text means createScript failed and set why, unless the connection was lost.
    if (text.isEmpty())
        return lostConnection(db, QStringLiteral("writing the script")).value_or(error(why, 400));
    // Characters outside letters, digits, underscore, dot and dash become underscores in the file
    // name. For example, "my db" gives "my_db-design.sql", which keeps quotes out of the header.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    http::Response response;
    response.contentType = "application/sql; charset=utf-8";
    response.body = text.toUtf8();
    response.headers["Content-Disposition"] =
        "attachment; filename=\"" + QString(db.databaseName()).replace(unsafe, "_").toUtf8() + "-design.sql\"";
    return response;
}

http::Response App::compare(const User& user, const QJsonObject& body)
{
    const QString openFirst = QStringLiteral("Open the database to compare with first.");
    QString why;
    // target is the database the other design is mapped onto.
    const OpenDesign current = openDesign(target(user, body.value("target").toInt(), &why), why, openFirst);
    if (current.failure)
        return *current.failure;
    // A design in the body is compared as it is; without one, the source connection's design.
    const bool given = body.contains("model");
    if (given && !isDesign(body.value("model")))
        return error(kNoDesign, 400);
    // When no model is given this is an empty object, replaced below by the source connection's
    // design.
    QJsonObject source = body.value("model").toObject();
    if (!given) {
        const OpenDesign open = openDesign(target(user, body.value("source").toInt(), &why), why, openFirst);
        if (open.failure)
            return *open.failure;
        source = open.design;
    }
    QList<QString> notes;
    // The mapped design and the notes from mapOnto are returned as they are; nothing is planned or
    // changed here.
    const QJsonObject mapped = model::mapOnto(source, current.design, &notes);
    return http::Response::json(
        {{"ok", true}, {"model", mapped}, {"notes", QJsonArray::fromStringList(notes)}});
}

} // namespace quarn
