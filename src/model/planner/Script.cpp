/*
 * Turns a design into one SQL script by planning it against an empty model. createScript reads the
 * design into a copy, gives every table, column, index, rule and relationship a "new:" id while
 * collecting the schemas used, indexes the copy as the draft, looks up the catalog over `db`, and
 * plans it. On a planning error it returns an empty string and passes the message on; otherwise it
 * writes a header, BEGIN, a CREATE SCHEMA for each schema other than public in sorted order, each
 * planned step after its description as an SQL comment, and COMMIT.
 */
#include "model/planner/Script.h"

#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// The creation script is a plan against an empty database: every object of the design is
// made new by putting "new:" before its id, so the planner creates all of it.
namespace quarn::model {

namespace {

QString newId(const QString& id)
{
    return QStringLiteral("new:") + id;
}

void makeNew(QStringList& ids)
{
    for (QString& id : ids)
        id = newId(id);
}

// Id references (primary key, index and rule columns, relationship ends) are prefixed too, so they
// still match the renamed objects.
void makeNew(Design& design, QSet<QString>& schemas)
{
    for (Table& t : design.tables) {
        schemas.insert(t.schema);
        t.id = newId(t.id);
        makeNew(t.primaryKey);
        for (Column& c : t.columns)
            c.id = newId(c.id);
        for (Index& x : t.indexes) {
            x.id = newId(x.id);
            makeNew(x.columns);
        }
        for (Rule& r : t.checks) {
            r.id = newId(r.id);
            makeNew(r.columns);
        }
    }
    for (Relationship& r : design.relationships) {
        r.id = newId(r.id);
        // Both ends of a relationship name a table and its columns, and both are renamed.
        for (End* end : {&r.from, &r.to}) {
            end->table = newId(end->table);
            makeNew(end->columns);
        }
    }
}

} // namespace

QString createScript(const QSqlDatabase& db, const QJsonObject& design, const QString& name, QString* error)
{
    QSet<QString> schemas;
    Design copy = readDesign(design);
    makeNew(copy, schemas);
    const planner::Model none;
    planner::Model draft = planner::indexed(std::move(copy));
    const planner::Catalog catalog = planner::lookUp(db, none, draft);
    const Plan plan = planner::planWith(none, std::move(draft), catalog, nullptr, true);
    // The message is copied only when the caller gave somewhere to put it.
    if (!plan.error.isEmpty()) {
        if (error)
            *error = plan.error;
        return QString();
    }

    // commentText turns line breaks into spaces, so a name cannot leave its comment line and
    // become SQL.
    QStringList lines{QStringLiteral("-- ") + planner::commentText(name),
                      QStringLiteral("-- Made by Quarnel. Creates the design only (no rows)."), QStringLiteral("BEGIN;")};
    QStringList sorted(schemas.cbegin(), schemas.cend());
    // A QSet has no fixed order; sorting keeps the schema lines in the same order each time.
    sorted.sort(Qt::CaseSensitive);
    for (const QString& schema : sorted)
        if (schema != QLatin1String("public"))
            lines.append(QStringLiteral("\nCREATE SCHEMA IF NOT EXISTS %1;").arg(db::ident(schema)));
    for (const Step& s : plan.steps)
        lines.append(QStringLiteral("\n-- ") + planner::commentText(s.say) + QLatin1Char('\n') + s.sql + QLatin1Char(';'));
    lines.append(QStringLiteral("\nCOMMIT;\n"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace quarn::model
