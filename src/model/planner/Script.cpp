#include "model/planner/Script.h"

#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

// The creation script is a plan against an empty database: every object of the design is
// made new by putting "new:" before its id, so the planner creates all of it.
namespace quarn::model {

namespace {

QString newId(const QJsonValue& id)
{
    return QStringLiteral("new:") + id.toVariant().toString();
}

QJsonArray newIds(const QJsonValue& ids)
{
    QJsonArray out;
    for (const QJsonValue& id : ids.toArray())
        out.append(newId(id));
    return out;
}

// The "id" and "columns" of each object of a table's list; every object gets "columns".
QJsonArray withNewIds(const QJsonValue& list)
{
    QJsonArray out;
    for (const QJsonValue& v : list.toArray()) {
        QJsonObject o = v.toObject();
        o.insert(QStringLiteral("id"), newId(o.value(QStringLiteral("id"))));
        o.insert(QStringLiteral("columns"), newIds(o.value(QStringLiteral("columns"))));
        out.append(o);
    }
    return out;
}

QJsonObject newSide(QJsonObject side)
{
    side.insert(QStringLiteral("table"), newId(side.value(QStringLiteral("table"))));
    side.insert(QStringLiteral("columns"), newIds(side.value(QStringLiteral("columns"))));
    return side;
}

QJsonObject allNew(const QJsonObject& design, QSet<QString>& schemas)
{
    QJsonArray tables;
    for (const QJsonValue& v : design.value(QStringLiteral("tables")).toArray()) {
        QJsonObject t = v.toObject();
        schemas.insert(t.value(QStringLiteral("schema")).toString());
        t.insert(QStringLiteral("id"), newId(t.value(QStringLiteral("id"))));
        t.insert(QStringLiteral("primaryKey"), newIds(t.value(QStringLiteral("primaryKey"))));
        QJsonArray columns;
        for (const QJsonValue& c : t.value(QStringLiteral("columns")).toArray()) {
            QJsonObject column = c.toObject();
            column.insert(QStringLiteral("id"), newId(column.value(QStringLiteral("id"))));
            columns.append(column);
        }
        t.insert(QStringLiteral("columns"), columns);
        t.insert(QStringLiteral("indexes"), withNewIds(t.value(QStringLiteral("indexes"))));
        t.insert(QStringLiteral("checks"), withNewIds(t.value(QStringLiteral("checks"))));
        tables.append(t);
    }
    QJsonArray rels;
    for (const QJsonValue& v : design.value(QStringLiteral("relationships")).toArray()) {
        QJsonObject r = v.toObject();
        r.insert(QStringLiteral("id"), newId(r.value(QStringLiteral("id"))));
        r.insert(QStringLiteral("from"), newSide(r.value(QStringLiteral("from")).toObject()));
        r.insert(QStringLiteral("to"), newSide(r.value(QStringLiteral("to")).toObject()));
        rels.append(r);
    }
    return QJsonObject{{QStringLiteral("tables"), tables}, {QStringLiteral("relationships"), rels}};
}

} // namespace

QString createScript(const QSqlDatabase& db, const QJsonObject& design, const QString& name, QString* error)
{
    QSet<QString> schemas;
    const QJsonObject copy = allNew(design, schemas);
    Plan plan;
    planner::Builder builder(db, plan, true);
    builder.build(planner::Model(), planner::parse(copy));
    if (!plan.error.isEmpty()) {
        if (error)
            *error = plan.error;
        return QString();
    }

    QStringList lines{QStringLiteral("-- ") + planner::commentText(name),
                      QStringLiteral("-- Made by Quarnel. Creates the design only (no rows)."), QStringLiteral("BEGIN;")};
    QStringList sorted(schemas.cbegin(), schemas.cend());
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
