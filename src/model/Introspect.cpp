#include "model/Introspect.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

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
        const QString message = query.lastError().text().trimmed();
        *error = message.isEmpty() ? u"The database is not open."_s : message;
    }
    return false;
}

// A PostgreSQL array text such as {1,3}; a part that is not a number becomes 0.
QList<int> intArray(QString text)
{
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers.append(part.toInt(nullptr, 10));
    return numbers;
}

QString action(const QString& code)
{
    if (code == "r"_L1) return u"restrict"_s;
    if (code == "c"_L1) return u"cascade"_s;
    if (code == "n"_L1) return u"set null"_s;
    if (code == "d"_L1) return u"set default"_s;
    return u"no action"_s;
}

QString columnId(qint64 table, QStringView attnum)
{
    QString id = QString::number(table);
    id += QLatin1Char('.');
    id += attnum;
    return id;
}

QStringList columnIds(qint64 table, const QList<int>& attnums)
{
    QStringList ids;
    for (int n : attnums)
        ids.append(columnId(table, QString::number(n)));
    return ids;
}

// The condition of a CHECK constraint's text, without "CHECK (", ")" and NOT VALID.
QString checkExpression(const QString& definition)
{
    static const QRegularExpression notValid(u"\\s+NOT VALID$"_s);
    QString expression = definition;
    expression.remove(notValid);
    if (expression.startsWith("CHECK ("_L1) && expression.endsWith(QLatin1Char(')')))
        expression = expression.mid(7, expression.size() - 8);
    return expression;
}

// The design is gathered in plain records and written out as JSON text in one pass at the
// end: building QJsonObjects member by member costs several times more than parsing the text.
struct Rule {
    QString id, name, definition, expression, text;
    QStringList columns;
};

struct Unique {
    QString id, name;
    QStringList columns;
};

struct Index {
    QString id, name, definition;
    QStringList columns;
    bool unique = false;
};

struct Column {
    QString id, name, type, baseType, accessType, comment;
    QString expression;  // the default, or the generation expression when `generated`
    bool hasExpression = false, generated = false;
    bool nullable = true, autoNumber = false, identity = false;
    int length = 0, precision = 0, scale = 0;
    std::optional<QString> uniqueName, indexName;
    std::optional<Rule> check;
};

struct Table {
    QString id, schema, name, comment;
    std::optional<QString> primaryKeyName;
    QList<Column> columns;
    QStringList primaryKey;
    QList<Unique> uniques;
    QList<Rule> checks;
    QList<Index> indexes;
};

struct Relationship {
    QString id, name, fromTable, toTable, onUpdate, onDelete;
    QStringList fromColumns, toColumns;
};

struct Reading {
    QHash<qint64, Table> tables;
    QList<qint64> order;
    QHash<QString, QString> fieldIndex;  // column id to the name of the plain index it carries
    QList<Relationship> relationships;
};

void readTable(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(0).toLongLong();
    Table& table = r.tables[oid];
    table.id = QString::number(oid);
    table.schema = q.value(1).toString();
    table.name = q.value(2).toString();
    table.comment = q.value(3).toString();
    r.order.append(oid);
}

void readColumn(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(0).toLongLong();
    const auto table = r.tables.find(oid);
    if (table == r.tables.end())
        return;
    Column c;
    c.id = columnId(oid, q.value(1).toString());
    c.name = q.value(2).toString();
    c.baseType = q.value(3).toString();
    const int modifier = q.value(4).toInt();
    if (c.baseType == "character varying"_L1 || c.baseType == "character"_L1) {
        c.length = qMax(modifier, 4) - 4;
    } else if (c.baseType == "numeric"_L1 && modifier > 4) {
        const int m = modifier - 4;
        c.precision = m >> 16;
        c.scale = m & 0xffff;
    }
    const QVariant expression = q.value(6);
    c.hasExpression = !expression.isNull();
    c.expression = expression.toString();
    c.generated = q.value(8).toString() == "s"_L1;
    c.identity = !q.value(7).toString().isEmpty();
    c.autoNumber = c.identity || c.expression.startsWith("nextval("_L1);
    c.accessType = accessType(c.baseType, c.autoNumber, c.length, c.precision, c.scale);
    c.nullable = q.value(5).toBool();
    c.comment = q.value(9).toString();
    c.type = q.value(10).toString();
    table->columns.append(c);
}

void readConstraint(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(3).toLongLong();
    const auto table = r.tables.find(oid);
    if (table == r.tables.end())
        return;
    const QStringList columns = columnIds(oid, intArray(q.value(4).toString()));
    const QString type = q.value(2).toString();
    if (type == "p"_L1) {
        table->primaryKey = columns;
        table->primaryKeyName = q.value(1).toString();
    } else if (type == "u"_L1) {
        table->uniques.append(Unique{q.value(0).toString(), q.value(1).toString(), columns});
    } else if (type == "c"_L1) {
        const QString definition = q.value(9).toString();
        table->checks.append(Rule{q.value(0).toString(), q.value(1).toString(), definition,
                                  checkExpression(definition), q.value(10).toString(), columns});
    } else {
        const qint64 referenced = q.value(5).toLongLong();
        if (!r.tables.contains(referenced))
            return;
        r.relationships.append(Relationship{q.value(0).toString(), q.value(1).toString(),
                                            table->id, QString::number(referenced),
                                            action(q.value(7).toString()), action(q.value(8).toString()),
                                            columns, columnIds(referenced, intArray(q.value(6).toString()))});
    }
}

void readIndex(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(2).toLongLong();
    const auto table = r.tables.find(oid);
    if (table == r.tables.end())
        return;
    bool expression = q.value(6).toBool();
    QStringList columns;
    for (const QString& part : q.value(4).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == "0"_L1)
            expression = true;  // an expression takes this key position
        else
            columns.append(columnId(oid, part));
    }
    const bool simple = !expression && q.value(7).toString() == "btree"_L1;
    const bool unique = q.value(3).toBool();
    const QString name = q.value(1).toString();
    if (simple && !unique && columns.size() == 1 && !r.fieldIndex.contains(columns[0])) {
        r.fieldIndex.insert(columns[0], name);
        return;
    }
    table->indexes.append(Index{q.value(0).toString(), name, q.value(5).toString(),
                                simple ? columns : QStringList(), unique});
}

Column* columnById(QList<Column>& columns, const QStringList& ids)
{
    if (ids.size() != 1)
        return nullptr;
    for (Column& column : columns)
        if (column.id == ids[0])
            return &column;
    return nullptr;
}

// Single-column uniques, rules and plain indexes are carried by their fields, as a field's
// Indexed and Validation Rule properties; the first of each kind per field wins.
void fold(Table& table, const QHash<QString, QString>& fieldIndex)
{
    for (const Unique& unique : std::as_const(table.uniques)) {
        Column* column = columnById(table.columns, unique.columns);
        if (column && !column->uniqueName)
            column->uniqueName = unique.name;
    }
    QList<Rule> remaining;
    for (const Rule& rule : std::as_const(table.checks)) {
        Column* column = columnById(table.columns, rule.columns);
        if (column && !column->check)
            column->check = rule;
        else
            remaining.append(rule);
    }
    table.checks = remaining;
    for (Column& column : table.columns) {
        const auto carried = fieldIndex.constFind(column.id);
        if (carried != fieldIndex.cend())
            column.indexName = *carried;
    }
}

// JSON text, written member by member.

void quote(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    const bool plain = std::none_of(utf8.cbegin(), utf8.cend(),
                                    [](char c) { return c == '"' || c == '\\' || uchar(c) < 0x20; });
    if (plain) {
        out += utf8;
    } else {
        for (char c : utf8) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (uchar(c) < 0x20)
                out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

// A member's name, after a comma unless it is the first of its object.
QByteArray& key(QByteArray& out, const char* name)
{
    if (!out.endsWith('{'))
        out += ',';
    return out.append('"').append(name).append("\":");
}

void put(QByteArray& out, const char* name, const QString& value) { quote(key(out, name), value); }
void put(QByteArray& out, const char* name, bool value) { key(out, name).append(value ? "true" : "false"); }
void put(QByteArray& out, const char* name, int value) { key(out, name).append(QByteArray::number(value)); }

void put(QByteArray& out, const char* name, const QStringList& ids)
{
    key(out, name).append('[');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        quote(out, ids[i]);
    }
    out += ']';
}

template <typename T>
void put(QByteArray& out, const char* name, const QList<T>& items)
{
    key(out, name).append('[');
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        write(out, items[i]);
    }
    out += ']';
}

void write(QByteArray& out, const Rule& rule)
{
    out += '{';
    put(out, "id", rule.id);
    put(out, "name", rule.name);
    put(out, "expression", rule.expression);
    put(out, "text", rule.text);
    put(out, "definition", rule.definition);
    put(out, "columns", rule.columns);
    out += '}';
}

void write(QByteArray& out, const Unique& unique)
{
    out += '{';
    put(out, "id", unique.id);
    put(out, "name", unique.name);
    put(out, "columns", unique.columns);
    out += '}';
}

void write(QByteArray& out, const Index& index)
{
    out += '{';
    put(out, "id", index.id);
    put(out, "name", index.name);
    put(out, "columns", index.columns);
    put(out, "unique", index.unique);
    put(out, "definition", index.definition);
    out += '}';
}

void write(QByteArray& out, const Column& c)
{
    out += '{';
    put(out, "id", c.id);
    put(out, "name", c.name);
    put(out, "type", c.type);
    put(out, "baseType", c.baseType);
    put(out, "accessType", c.accessType);
    put(out, "nullable", c.nullable);
    put(out, "comment", c.comment);
    put(out, "autoNumber", c.autoNumber);
    put(out, "identity", c.identity);
    if (c.length != 0)
        put(out, "length", c.length);
    if (c.precision != 0) {
        put(out, "precision", c.precision);
        put(out, "scale", c.scale);
    }
    if (c.hasExpression)
        put(out, c.generated ? "generated" : "default", c.expression);
    if (c.uniqueName) {
        put(out, "unique", true);
        put(out, "uniqueName", *c.uniqueName);
    }
    if (c.check) {
        key(out, "check");
        write(out, *c.check);
    }
    if (c.indexName) {
        put(out, "indexed", true);
        put(out, "indexName", *c.indexName);
    }
    out += '}';
}

void write(QByteArray& out, const Table& table)
{
    out += '{';
    put(out, "id", table.id);
    put(out, "schema", table.schema);
    put(out, "name", table.name);
    put(out, "comment", table.comment);
    put(out, "columns", table.columns);
    put(out, "primaryKey", table.primaryKey);
    if (table.primaryKeyName)
        put(out, "primaryKeyName", *table.primaryKeyName);
    put(out, "uniques", table.uniques);
    put(out, "checks", table.checks);
    put(out, "indexes", table.indexes);
    out += '}';
}

QByteArray side(const QString& table, const QStringList& columns)
{
    QByteArray out = "{";
    put(out, "table", table);
    put(out, "columns", columns);
    return out + '}';
}

void write(QByteArray& out, const Relationship& rel)
{
    out += '{';
    put(out, "id", rel.id);
    put(out, "name", rel.name);
    key(out, "from").append(side(rel.fromTable, rel.fromColumns));
    key(out, "to").append(side(rel.toTable, rel.toColumns));
    put(out, "onUpdate", rel.onUpdate);
    put(out, "onDelete", rel.onDelete);
    out += '}';
}

} // namespace

QJsonObject introspect(const QSqlDatabase& db, QString* error)
{
    Reading r;
    QSqlQuery q(db);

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

    QList<Table> tables;
    for (qint64 oid : std::as_const(r.order)) {
        tables.append(r.tables.take(oid));
        fold(tables.last(), r.fieldIndex);
    }
    QByteArray text = "{";
    put(text, "tables", tables);
    put(text, "relationships", r.relationships);
    text += '}';

    QJsonParseError parsed;
    const QJsonObject design = QJsonDocument::fromJson(text, &parsed).object();
    if (parsed.error != QJsonParseError::NoError) {
        if (error)
            *error = u"introspection wrote a malformed design at %1: %2"_s.arg(parsed.offset).arg(parsed.errorString());
        return {};
    }
    return design;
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
