/*
 * Turns names read from an Access file into names PostgreSQL takes unquoted. sqlName rewrites a
 * single name, and withSqlNames passes every table, field and relationship through renamed.
 * renamed also calls fitName and distinctName, checking against the set of names already given in
 * the same scope.
 */
#include "model/access/SqlNames.h"

#include "model/access/AccessNames.h"

#include <QJsonArray>
#include <QSet>

namespace quarn::model {

namespace {

// The object renamed, with its name in the file as its description when it had none.
QJsonObject renamed(QJsonObject object, QSet<QString>* taken)
{
    const QString was = object.value("name").toString();
    const QString original = object.value("accessName").toString(was);
    const QString now = distinctName(fitName(sqlName(was), nullptr, QString()), *taken);
    taken->insert(now);
    // The description is filled only when the object has a "comment" key that is empty, and only
    // when the new name differs from accessName (or from name when there is no accessName).
    if (now != original && object.contains("comment") && object.value("comment").toString().isEmpty())
        object.insert("comment", original);
    object.insert("name", now);
    return object;
}

} // namespace

QString sqlName(const QString& name)
{
    QString out;
    bool gap = false;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber() || c.isMark()) {
            // Separators at either end add nothing, so " Order Lines!" gives "order_lines", while
            // a name of only punctuation such as "--" ends empty and becomes "_".
            if (gap && !out.isEmpty())
                out += QLatin1Char('_');
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    if (out.isEmpty())
        return QStringLiteral("_");
    if (out.front().isDigit())
        out.prepend(QLatin1Char('_'));
    return out;
}

QJsonObject withSqlNames(const QJsonObject& design)
{
    QJsonObject out = design;
    QSet<QString> tableNames;
    QJsonArray tables;
    for (const QJsonValue& value : design.value("tables").toArray()) {
        QJsonObject table = renamed(value.toObject(), &tableNames);
        // Table names share one set and relationship names another, while each table's fields get
        // a fresh set, so two tables may both keep a field named id.
        QSet<QString> fieldNames;
        QJsonArray columns;
        for (const QJsonValue& column : table.value("columns").toArray())
            columns.append(renamed(column.toObject(), &fieldNames));
        table.insert("columns", columns);
        tables.append(table);
    }
    out.insert("tables", tables);
    QSet<QString> relationshipNames;
    QJsonArray relationships;
    for (const QJsonValue& value : design.value("relationships").toArray())
        relationships.append(renamed(value.toObject(), &relationshipNames));
    out.insert("relationships", relationships);
    return out;
}

} // namespace quarn::model
