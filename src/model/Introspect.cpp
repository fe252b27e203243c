#include "model/Introspect.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quarn::model {

namespace {

// Keeps the system's own schemas (and other sessions' temporary ones) out of every query.
const QString kUserSchemas = QStringLiteral(
    "n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND n.nspname NOT LIKE "
    "'pg_temp_%' AND n.nspname NOT LIKE 'pg_toast_temp_%'");

const QString kTables = QStringLiteral(
    "SELECT c.oid, n.nspname, c.relname, coalesce(obj_description(c.oid, 'pg_class'), '') "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND ");
const QString kTablesOrder = QStringLiteral(" ORDER BY n.nspname = 'public' DESC, n.nspname, c.oid");

const QString kColumns = QStringLiteral(
    "SELECT a.attrelid, a.attnum, a.attname, format_type(a.atttypid, NULL), a.atttypmod, "
    "NOT a.attnotnull, pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, "
    "coalesce(col_description(a.attrelid, a.attnum), ''), format_type(a.atttypid, a.atttypmod) "
    "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND a.attnum > 0 "
    "AND NOT a.attisdropped AND ");
const QString kColumnsOrder = QStringLiteral(" ORDER BY a.attrelid, a.attnum");

const QString kConstraints = QStringLiteral(
    "SELECT con.oid, con.conname, con.contype, con.conrelid, con.conkey::text, con.confrelid, "
    "con.confkey::text, con.confupdtype, con.confdeltype, pg_get_constraintdef(con.oid), "
    "coalesce(obj_description(con.oid, 'pg_constraint'), '') "
    "FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE con.contype IN ('p', 'u', 'c', 'f') AND ");
const QString kConstraintsOrder = QStringLiteral(" ORDER BY con.oid");

const QString kIndexes = QStringLiteral(
    "SELECT i.indexrelid, ic.relname, i.indrelid, i.indisunique, i.indkey::text, "
    "pg_get_indexdef(i.indexrelid), i.indpred IS NOT NULL OR i.indexprs IS NOT NULL, am.amname "
    "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid "
    "JOIN pg_am am ON am.oid = ic.relam JOIN pg_namespace n ON n.oid = ic.relnamespace "
    "WHERE NOT EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conindid = i.indexrelid "
    "AND con.conrelid = i.indrelid AND con.contype IN ('p', 'u', 'x')) AND ");
const QString kIndexesOrder = QStringLiteral(" ORDER BY i.indexrelid");

bool run(QSqlQuery& query, const QString& text, const QString& order, QString* error)
{
    if (query.exec(text + kUserSchemas + order))
        return true;
    if (error) {
        // A connection that is already closed fails without any error text of its own.
        const QString text = query.lastError().text().trimmed();
        *error = text.isEmpty() ? QStringLiteral("The database is not open.") : text;
    }
    return false;
}

// A PostgreSQL array text such as {1,3}; a part that is not a number becomes 0.
QJsonArray intArray(QString text)
{
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    QJsonArray numbers;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers.append(part.toInt(nullptr, 10));
    return numbers;
}

QString action(const QString& code)
{
    if (code == QLatin1String("r")) return QStringLiteral("restrict");
    if (code == QLatin1String("c")) return QStringLiteral("cascade");
    if (code == QLatin1String("n")) return QStringLiteral("set null");
    if (code == QLatin1String("d")) return QStringLiteral("set default");
    return QStringLiteral("no action");
}

QString columnId(qint64 table, const QString& attnum)
{
    return QStringLiteral("%1.%2").arg(table).arg(attnum);
}

QJsonArray columnIds(qint64 table, const QJsonArray& attnums)
{
    QJsonArray ids;
    for (const QJsonValue& n : attnums)
        ids.append(columnId(table, QString::number(n.toInt())));
    return ids;
}

// The condition of a CHECK constraint's text, without "CHECK (", ")" and NOT VALID.
QString checkExpression(const QString& definition)
{
    static const QRegularExpression notValid(QStringLiteral("\\s+NOT VALID$"));
    QString expression = definition;
    expression.remove(notValid);
    if (expression.startsWith(QLatin1String("CHECK (")) && expression.endsWith(QLatin1Char(')')))
        expression = expression.mid(7, expression.size() - 8);
    return expression;
}

struct Reading {
    QHash<qint64, QJsonObject> tables;
    QList<qint64> order;
    QHash<qint64, QList<QJsonObject>> columns;
    QHash<qint64, QJsonArray> primary;
    QHash<qint64, QJsonArray> uniques;
    QHash<qint64, QList<QJsonObject>> checks;
    QHash<qint64, QJsonArray> indexes;
    QHash<QString, QString> fieldIndex;
    QJsonArray relationships;
};

void readTable(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(0).toLongLong();
    r.tables.insert(oid, QJsonObject{{"id", QString::number(oid)},
                                     {"schema", q.value(1).toString()},
                                     {"name", q.value(2).toString()},
                                     {"comment", q.value(3).toString()}});
    r.order.append(oid);
}

void readColumn(Reading& r, const QSqlQuery& q)
{
    const qint64 table = q.value(0).toLongLong();
    if (!r.tables.contains(table))
        return;
    const QString baseType = q.value(3).toString();
    const int modifier = q.value(4).toInt();
    int length = 0, precision = 0, scale = 0;
    if (baseType == QLatin1String("character varying") || baseType == QLatin1String("character")) {
        length = qMax(modifier, 4) - 4;
    } else if (baseType == QLatin1String("numeric") && modifier > 4) {
        const int m = modifier - 4;
        precision = m >> 16;
        scale = m & 0xffff;
    }
    const QVariant expression = q.value(6);
    const bool identity = !q.value(7).toString().isEmpty();
    const bool autoNumber = identity || expression.toString().startsWith(QLatin1String("nextval("));

    QJsonObject column{{"id", columnId(table, q.value(1).toString())},
                       {"name", q.value(2).toString()},
                       {"type", q.value(10).toString()},
                       {"baseType", baseType},
                       {"accessType", accessType(baseType, autoNumber, length, precision, scale)},
                       {"nullable", q.value(5).toBool()},
                       {"comment", q.value(9).toString()},
                       {"autoNumber", autoNumber},
                       {"identity", identity}};
    if (length != 0)
        column.insert("length", length);
    if (precision != 0) {
        column.insert("precision", precision);
        column.insert("scale", scale);
    }
    if (!expression.isNull())
        column.insert(q.value(8).toString() == QLatin1String("s") ? "generated" : "default",
                      expression.toString());
    r.columns[table].append(column);
}

void readConstraint(Reading& r, const QSqlQuery& q)
{
    const qint64 table = q.value(3).toLongLong();
    if (!r.tables.contains(table))
        return;
    const QJsonArray columns = columnIds(table, intArray(q.value(4).toString()));
    const QString type = q.value(2).toString();
    const QString id = q.value(0).toString();
    const QString name = q.value(1).toString();
    if (type == QLatin1String("p")) {
        r.primary.insert(table, columns);
        r.tables[table].insert("primaryKeyName", name);
    } else if (type == QLatin1String("u")) {
        r.uniques[table].append(QJsonObject{{"id", id}, {"name", name}, {"columns", columns}});
    } else if (type == QLatin1String("c")) {
        const QString definition = q.value(9).toString();
        r.checks[table].append(QJsonObject{{"id", id},
                                           {"name", name},
                                           {"definition", definition},
                                           {"expression", checkExpression(definition)},
                                           {"text", q.value(10).toString()},
                                           {"columns", columns}});
    } else {
        const qint64 referenced = q.value(5).toLongLong();
        if (!r.tables.contains(referenced))
            return;
        r.relationships.append(QJsonObject{
            {"id", id},
            {"name", name},
            {"from", QJsonObject{{"table", QString::number(table)}, {"columns", columns}}},
            {"to", QJsonObject{{"table", QString::number(referenced)},
                               {"columns", columnIds(referenced, intArray(q.value(6).toString()))}}},
            {"onUpdate", action(q.value(7).toString())},
            {"onDelete", action(q.value(8).toString())}});
    }
}

void readIndex(Reading& r, const QSqlQuery& q)
{
    const qint64 table = q.value(2).toLongLong();
    if (!r.tables.contains(table))
        return;
    bool expression = q.value(6).toBool();
    QJsonArray columns;
    for (const QString& part : q.value(4).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("0"))
            expression = true;  // an expression takes this key position
        else
            columns.append(columnId(table, part));
    }
    const bool simple = !expression && q.value(7).toString() == QLatin1String("btree");
    const bool unique = q.value(3).toBool();
    const QString name = q.value(1).toString();
    if (simple && !unique && columns.size() == 1 && !r.fieldIndex.contains(columns[0].toString())) {
        r.fieldIndex.insert(columns[0].toString(), name);
        return;
    }
    r.indexes[table].append(QJsonObject{{"id", q.value(0).toString()},
                                        {"name", name},
                                        {"columns", simple ? columns : QJsonArray()},
                                        {"unique", unique},
                                        {"definition", q.value(5).toString()}});
}

QJsonObject* columnById(QList<QJsonObject>& columns, const QString& id)
{
    for (QJsonObject& column : columns)
        if (column.value("id").toString() == id)
            return &column;
    return nullptr;
}

// Folds single-column uniques, rules and plain indexes into their columns, as a field's
// Indexed and Validation Rule properties.
QJsonObject assemble(Reading& r, qint64 oid)
{
    QJsonObject table = r.tables.value(oid);
    QList<QJsonObject> columns = r.columns.value(oid);
    const QJsonArray uniques = r.uniques.value(oid);

    for (const QJsonValue& value : uniques) {
        const QJsonObject unique = value.toObject();
        const QJsonArray keys = unique.value("columns").toArray();
        QJsonObject* column = keys.size() == 1 ? columnById(columns, keys[0].toString()) : nullptr;
        if (column && !column->contains("uniqueName")) {
            column->insert("unique", true);
            column->insert("uniqueName", unique.value("name"));
        }
    }

    QJsonArray rules;
    for (const QJsonObject& rule : r.checks.value(oid)) {
        const QJsonArray keys = rule.value("columns").toArray();
        QJsonObject* column = keys.size() == 1 ? columnById(columns, keys[0].toString()) : nullptr;
        if (column && !column->contains("check"))
            column->insert("check", rule);
        else
            rules.append(rule);
    }

    QJsonArray columnArray;
    for (QJsonObject& column : columns) {
        const auto carried = r.fieldIndex.constFind(column.value("id").toString());
        if (carried != r.fieldIndex.cend()) {
            column.insert("indexed", true);
            column.insert("indexName", *carried);
        }
        columnArray.append(column);
    }

    table.insert("columns", columnArray);
    table.insert("indexes", r.indexes.value(oid));
    table.insert("primaryKey", r.primary.value(oid));
    table.insert("uniques", uniques);
    table.insert("checks", rules);
    return table;
}

} // namespace

QJsonObject introspect(const QSqlDatabase& db, QString* error)
{
    Reading r;
    QSqlQuery q(db);
    q.setForwardOnly(true);

    // Each query is read to its end before the next runs; later ones join through the tables.
    const struct {
        const QString& text;
        const QString& order;
        void (*read)(Reading&, const QSqlQuery&);
    } queries[] = {{kTables, kTablesOrder, readTable},
                   {kColumns, kColumnsOrder, readColumn},
                   {kConstraints, kConstraintsOrder, readConstraint},
                   {kIndexes, kIndexesOrder, readIndex}};
    for (const auto& query : queries) {
        if (!run(q, query.text, query.order, error))
            return {};
        while (q.next())
            query.read(r, q);
    }

    QJsonArray tables;
    for (qint64 oid : r.order)
        tables.append(assemble(r, oid));
    return QJsonObject{{"tables", tables}, {"relationships", r.relationships}};
}

QString accessType(const QString& baseType, bool autoNumber, int length, int precision, int scale)
{
    const auto is = [&baseType](const char* name) { return baseType == QLatin1String(name); };
    if (autoNumber && (is("integer") || is("smallint")))
        return QStringLiteral("AutoNumber");
    if (autoNumber && is("bigint"))
        return QStringLiteral("AutoNumber (large)");
    if (is("text"))
        return QStringLiteral("Long Text");
    if (is("integer") || is("smallint"))
        return QStringLiteral("Number");
    if (is("bigint"))
        return QStringLiteral("Large Number");
    if (is("numeric"))
        return precision == 19 && scale == 4 ? QStringLiteral("Currency") : QStringLiteral("Decimal");
    if (is("character varying"))
        return length > 0 ? QStringLiteral("Short Text") : QStringLiteral("Long Text");
    if (is("double precision") || is("real"))
        return QStringLiteral("Number (decimal)");
    if (is("money"))
        return QStringLiteral("Currency");
    if (baseType.startsWith(QLatin1String("timestamp")))
        return QStringLiteral("Date/Time");
    if (is("date"))
        return QStringLiteral("Date");
    if (is("boolean"))
        return QStringLiteral("Yes/No");
    if (is("bytea"))
        return QStringLiteral("Attachment (bytes)");
    return baseType;
}

} // namespace quarn::model
