/*
 * Builds a design's JSON text by hand, member by member in a fixed order, and parses it back into
 * a QJsonObject when an object is wanted. Each record type has a write overload that opens its own
 * object with '{', emits members through the put overloads and closes it. All of these go through
 * key, which decides on the comma by looking only at the last byte of the buffer. Optional or
 * empty members are left out, so the same design always gives the same text.
 */
#include "model/Design.h"

#include <QJsonDocument>

#include <algorithm>

// JSON text, written member by member.
namespace quarn::model {

namespace {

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
    // Relies on each object's first member being written straight after its '{': "{" gives {"id":
    // and a later member gives ,"name":. A value never ends in '{', so the test cannot misfire.
    if (!out.endsWith('{'))
        out += ',';
    return out.append('"').append(name).append("\":");
}

void put(QByteArray& out, const char* name, const QString& value) { quote(key(out, name), value); }
void put(QByteArray& out, const char* name, bool value) { key(out, name).append(value ? "true" : "false"); }
void put(QByteArray& out, const char* name, qint64 value) { key(out, name).append(QByteArray::number(value)); }

void putIfAny(QByteArray& out, const char* name, const QString& value)
{
    if (!value.isEmpty())
        put(out, name, value);
}

// Writes a JSON array of quoted strings, with commas only between elements; an empty list gives
// [].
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

// Declared ahead so that the list writer below, and Column and Table, can call them for any
// element type.
void write(QByteArray& out, const Rule& rule);
void write(QByteArray& out, const Unique& unique);
void write(QByteArray& out, const Index& index);
void write(QByteArray& out, const Column& c);
void write(QByteArray& out, const Table& table);
void write(QByteArray& out, const Relationship& rel);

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

// The definition is written only when non-empty; an empty column list is still written as [].
void write(QByteArray& out, const Rule& rule)
{
    out += '{';
    put(out, "id", rule.id);
    put(out, "name", rule.name);
    put(out, "expression", rule.expression);
    put(out, "text", rule.text);
    putIfAny(out, "definition", rule.definition);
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
    // An engaged unique is written even when false; only a disengaged one is left out.
    if (index.unique)
        put(out, "unique", *index.unique);
    putIfAny(out, "definition", index.definition);
    // Options are written only if at least one is non-empty, so a list of empty strings is dropped
    // whole.
    if (std::any_of(index.options.cbegin(), index.options.cend(), [](const QString& o) { return !o.isEmpty(); }))
        put(out, "options", index.options);
    if (!index.include.isEmpty())
        put(out, "include", index.include);
    out += '}';
}

void write(QByteArray& out, const Column& c)
{
    out += '{';
    put(out, "id", c.id);
    put(out, "name", c.name);
    put(out, "type", c.type);
    putIfAny(out, "baseType", c.baseType);
    putIfAny(out, "accessType", c.accessType);
    if (c.accessField)
        put(out, "accessField", qint64(*c.accessField));
    putIfAny(out, "accessName", c.accessName);
    put(out, "nullable", c.nullable);
    put(out, "comment", c.comment);
    // autoNumber is written when it is true or when identity holds any value, so an identity that
    // is false still carries autoNumber beside it.
    if (c.autoNumber || c.identity)
        put(out, "autoNumber", c.autoNumber);
    if (c.identity)
        put(out, "identity", *c.identity);
    if (c.always)
        put(out, "always", true);
    if (c.length != 0)
        put(out, "length", qint64(c.length));
    // Scale goes out only with a non-zero precision, so a scale without a precision is lost.
    if (c.precision != 0) {
        put(out, "precision", qint64(c.precision));
        put(out, "scale", qint64(c.scale));
    }
    putIfAny(out, "default", c.defaultValue);
    if (c.generated)
        put(out, "generated", *c.generated);
    if (c.unique)
        put(out, "unique", true);
    putIfAny(out, "uniqueName", c.uniqueName);
    // The check is written as a nested object only when its expression is non-empty.
    if (!c.check.expression.isEmpty()) {
        key(out, "check");
        write(out, c.check);
    }
    if (c.indexed)
        put(out, "indexed", true);
    putIfAny(out, "indexName", c.indexName);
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
    putIfAny(out, "primaryKeyName", table.primaryKeyName);
    if (table.uniques)
        put(out, "uniques", *table.uniques);
    put(out, "checks", table.checks);
    put(out, "indexes", table.indexes);
    putIfAny(out, "accessName", table.accessName);
    if (table.rows)
        put(out, "rows", *table.rows);
    out += '}';
}

void write(QByteArray& out, const End& end)
{
    out += '{';
    put(out, "table", end.table);
    put(out, "columns", end.columns);
    out += '}';
}

void write(QByteArray& out, const Relationship& rel)
{
    out += '{';
    put(out, "id", rel.id);
    put(out, "name", rel.name);
    // The two ends are written as nested objects with their own table and columns.
    key(out, "from");
    write(out, rel.from);
    key(out, "to");
    write(out, rel.to);
    if (rel.onUpdate)
        put(out, "onUpdate", *rel.onUpdate);
    if (rel.onDelete)
        put(out, "onDelete", *rel.onDelete);
    out += '}';
}

// The writer above only ever makes well-formed text.
QJsonObject parsed(const QByteArray& text)
{
    // A text that fails to parse, or is not an object, gives an empty object here, with no error.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

QByteArray designText(const Design& design)
{
    // Tables come before relationships, each always present, even when empty.
    QByteArray text = "{";
    put(text, "tables", design.tables);
    put(text, "relationships", design.relationships);
    return text + '}';
}

QJsonObject designJson(const Design& design)
{
    return parsed(designText(design));
}

QJsonObject tableJson(const Table& table)
{
    // Starts empty; write adds the '{' that key's comma test needs.
    QByteArray text;
    write(text, table);
    return parsed(text);
}

} // namespace quarn::model
