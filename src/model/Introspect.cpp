#include "model/Introspect.h"

#include "model/Design.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>


using namespace Qt::Literals::StringLiterals;

namespace quarn::model {

namespace {

// Keeps the system's own schemas (and other sessions' temporary ones) out of every query.
const QString kUserSchemas = QStringLiteral(
    "n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND n.nspname NOT LIKE "
    "'pg_temp_%' AND n.nspname NOT LIKE 'pg_toast_temp_%'");

// Comments come from joining pg_description: obj_description() and col_description() are SQL
// functions that would run a query of their own for every row.
const QString kTables = QStringLiteral(
    "SELECT c.oid, n.nspname, c.relname, coalesce(ds.description, '') "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_description ds ON ds.objoid = c.oid AND ds.classoid = 'pg_catalog.pg_class'::regclass "
    "AND ds.objsubid = 0 "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND ");
const QString kTablesOrder = QStringLiteral(" ORDER BY n.nspname = 'public' DESC, n.nspname, c.oid");

// A default cannot name a column, so it is printed without its table (relation 0): naming the
// table makes the server open and lock it for every default. A generated column's expression
// names columns and needs it. The defaults are read once as a whole: with thousands of tables
// the server would otherwise look each column's default up on its own.
const QString kColumns = QStringLiteral(
    "WITH d AS MATERIALIZED (SELECT adrelid, adnum, adbin FROM pg_catalog.pg_attrdef) "
    "SELECT a.attrelid, a.attnum, a.attname, format_type(a.atttypid, NULL), a.atttypmod, "
    "NOT a.attnotnull, pg_get_expr(d.adbin, CASE WHEN a.attgenerated = '' THEN 0 ELSE d.adrelid END), "
    "a.attidentity, a.attgenerated, coalesce(ds.description, ''), format_type(a.atttypid, a.atttypmod) "
    "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "LEFT JOIN pg_description ds ON ds.objoid = a.attrelid AND ds.classoid = 'pg_catalog.pg_class'::regclass "
    "AND ds.objsubid = a.attnum "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND a.attnum > 0 "
    "AND NOT a.attisdropped AND ");
const QString kColumnsOrder = QStringLiteral(" ORDER BY a.attrelid, a.attnum");

// Only a check's definition is read; printing the others would cost as much again.
const QString kConstraints = QStringLiteral(
    "SELECT con.oid, con.conname, con.contype, con.conrelid, con.conkey::text, con.confrelid, "
    "con.confkey::text, con.confupdtype, con.confdeltype, "
    "CASE WHEN con.contype = 'c' THEN pg_get_constraintdef(con.oid) END, coalesce(ds.description, '') "
    "FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_description ds ON ds.objoid = con.oid AND ds.classoid = 'pg_catalog.pg_constraint'::regclass "
    "AND ds.objsubid = 0 "
    "WHERE con.contype IN ('p', 'u', 'c', 'f') AND ");
const QString kConstraintsOrder = QStringLiteral(" ORDER BY con.oid");

const QString kIndexes = QStringLiteral(
    "SELECT i.indexrelid, ic.relname, i.indrelid, i.indisunique, i.indkey::text, "
    "pg_get_indexdef(i.indexrelid), i.indpred IS NOT NULL OR i.indexprs IS NOT NULL, am.amname, i.indnkeyatts "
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

// The design is gathered in the document's records, with what folding needs on the side,
// and written out as JSON text in one pass at the end.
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
    table.uniques.emplace();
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
    if (q.value(8).toString() == "s"_L1)
        c.generated = expression.toString();
    else
        c.defaultValue = expression.toString();
    const QString identity = q.value(7).toString();
    c.identity = !identity.isEmpty();
    c.always = identity == "a"_L1;
    c.autoNumber = *c.identity || c.defaultValue.startsWith("nextval("_L1);
    c.accessType = accessType(c.baseType, c.autoNumber, c.length, c.precision, c.scale);
    c.nullable = q.value(5).toBool();
    c.comment = q.value(9).toString();
    c.type = q.value(10).toString();
    table->columns.append(std::move(c));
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
        table->uniques->append(Unique{q.value(0).toString(), q.value(1).toString(), columns});
    } else if (type == "c"_L1) {
        const QString definition = q.value(9).toString();
        table->checks.append(Rule{q.value(0).toString(), q.value(1).toString(), checkExpression(definition),
                                  q.value(10).toString(), definition, columns});
    } else {
        const qint64 referenced = q.value(5).toLongLong();
        if (!r.tables.contains(referenced))
            return;
        r.relationships.append(Relationship{q.value(0).toString(), q.value(1).toString(), End{table->id, columns},
                                            End{QString::number(referenced), columnIds(referenced, intArray(q.value(6).toString()))},
                                            action(q.value(7).toString()), action(q.value(8).toString())});
    }
}

// Where the first parenthesised list of an index definition starts: the first " (" outside
// double quotes, as the index, table and schema names before it may hold one when quoted.
int keyListStart(const QString& definition)
{
    bool quoted = false;
    for (int i = 0; i + 1 < definition.size(); ++i) {
        if (definition.at(i) == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && definition.at(i) == QLatin1Char(' ') && definition.at(i + 1) == QLatin1Char('('))
            return i;
    }
    return -1;
}

// What follows each key column's name in an index definition of plain columns ("x DESC",
// "y COLLATE \"C\" text_pattern_ops"): the parts of its first parenthesised list, each
// without the name it starts with. Nothing when the list cannot be read so.
QStringList columnOptions(const QString& definition, int keys)
{
    const int open = keyListStart(definition);
    if (open < 0)
        return {};
    QStringList parts;
    QString part;
    bool quoted = false;
    int depth = 0;
    for (int i = open + 2; i < definition.size(); ++i) {
        const QChar c = definition.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('('))
            ++depth;
        if (!quoted && c == QLatin1Char(')') && depth-- == 0) {
            parts.append(part.trimmed());
            break;
        }
        if (!quoted && depth == 0 && c == QLatin1Char(',')) {
            parts.append(part.trimmed());
            part.clear();
            continue;
        }
        part += c;
    }
    if (parts.size() != keys)
        return {};
    QStringList options;
    static const QRegularExpression name(uR"(^("(?:[^"]|"")*"|[^\s"]+)\s*)"_s);
    for (const QString& p : std::as_const(parts)) {
        const QRegularExpressionMatch m = name.match(p);
        options.append(m.hasMatch() ? p.mid(m.capturedLength()) : QString());
    }
    return options;
}

void readIndex(Reading& r, const QSqlQuery& q)
{
    const qint64 oid = q.value(2).toLongLong();
    const auto table = r.tables.find(oid);
    if (table == r.tables.end())
        return;
    bool expression = q.value(6).toBool();
    const int keys = q.value(8).toInt();
    QStringList columns;
    QStringList include;
    for (const QString& part : q.value(4).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == "0"_L1)
            expression = true;  // an expression takes this key position
        else
            (columns.size() < keys ? columns : include).append(columnId(oid, part));
    }
    const QString definition = q.value(5).toString();
    const QStringList options = expression ? QStringList() : columnOptions(definition, columns.size());
    const bool plain = std::all_of(options.cbegin(), options.cend(), [](const QString& o) { return o.isEmpty(); });
    const bool simple = !expression && q.value(7).toString() == "btree"_L1 && options.size() == columns.size();
    const bool unique = q.value(3).toBool();
    const QString name = q.value(1).toString();
    if (simple && plain && include.isEmpty() && !unique && columns.size() == 1 && !r.fieldIndex.contains(columns[0])) {
        r.fieldIndex.insert(columns[0], name);
        return;
    }
    Index x{q.value(0).toString(), name, definition, {}, unique, {}, {}};
    if (simple) {
        x.columns = columns;
        x.options = plain ? QStringList() : options;
        x.include = include;
    }
    table->indexes.append(x);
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
    for (const Unique& unique : std::as_const(*table.uniques)) {
        Column* column = columnById(table.columns, unique.columns);
        if (column && !column->unique) {
            column->unique = true;
            column->uniqueName = unique.name;
        }
    }
    QList<Rule> remaining;
    for (const Rule& rule : std::as_const(table.checks)) {
        Column* column = columnById(table.columns, rule.columns);
        if (column && column->check.expression.isEmpty())
            column->check = rule;
        else
            remaining.append(rule);
    }
    table.checks = remaining;
    for (Column& column : table.columns) {
        const auto carried = fieldIndex.constFind(column.id);
        if (carried != fieldIndex.cend()) {
            column.indexed = true;
            column.indexName = *carried;
        }
    }
}

} // namespace

QJsonObject introspect(const QSqlDatabase& db, QString* error, Design* records)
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

    Design read;
    for (qint64 oid : std::as_const(r.order)) {
        read.tables.append(r.tables.take(oid));
        fold(read.tables.last(), r.fieldIndex);
    }
    read.relationships = r.relationships;

    QJsonParseError parsed;
    const QJsonObject design = QJsonDocument::fromJson(designText(read), &parsed).object();
    if (parsed.error != QJsonParseError::NoError) {
        if (error)
            *error = u"introspection wrote a malformed design at %1: %2"_s.arg(parsed.offset).arg(parsed.errorString());
        return {};
    }
    if (records)
        *records = std::move(read);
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
