#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The design document in memory: the tables of a database with their fields, keys, rules
// and indexes, and the relationships between them. Introspection and the Access reader write
// it, comparison rewrites it and the planner reads it; the JSON form is read and written by
// the functions below only.
//
// A text member that some writers leave out is written only when it is not empty (names the
// database gave, labels, definitions); a flag written "only as true" is written when set.
namespace quarn::model {

// A check constraint: a column's own rule or a table rule.
struct Rule {
    QString id;
    QString name;        // empty for a new rule: the planner chooses one
    QString expression;  // without "CHECK (" and ")"; read trimmed
    QString text;        // Validation Text, kept as the constraint's comment
    QString definition;  // the whole constraint as the database prints it
    QStringList columns;
};

struct Unique {
    QString id;
    QString name;
    QStringList columns;
};

struct Index {
    QString id;
    QString name;        // read trimmed; empty for a new index
    QString definition;  // as the database prints it; empty for a new index
    QStringList columns; // empty for an index on expressions or with a condition
    std::optional<bool> unique;  // missing in a new index from the client: no
    // Per column of `columns`, what follows its name in the index: COLLATE, an operator
    // class, DESC, NULLS FIRST or LAST; written only when one of them is not empty.
    QStringList options;
    QStringList include;  // column ids carried along without being part of the key
};

struct Column {
    QString id;
    QString name;
    QString type;        // read trimmed
    QString baseType;    // the type without its modifier
    QString accessType;  // the type's label in the words of Access users
    QString accessName;  // the Access reader's: the field's name inside the file
    std::optional<int> accessField;  // the Access reader's: the field's place in the file's rows
    QString comment;
    QString defaultValue;                // read trimmed; empty: none
    std::optional<QString> generated;    // a stored generated column's expression
    QString uniqueName;  // the single-column unique constraint it has in the database
    QString indexName;   // the single-column plain index it has in the database
    Rule check;          // the column's own rule; an empty expression: none
    int length = 0;      // declared length, precision and scale; 0 when none
    int precision = 0;
    int scale = 0;
    bool nullable = true;
    bool autoNumber = false;
    // Stated by introspection, comparison and the client; the Access reader leaves it out,
    // and then states autoNumber only when it is set.
    std::optional<bool> identity;
    bool always = false;  // an identity that refuses numbers given by hand (GENERATED ALWAYS)
    bool unique = false;
    bool indexed = false;
};

struct Table {
    QString id;
    QString schema;
    QString name;
    QString comment;
    QString primaryKeyName;  // empty for a table with no key in the database
    QList<Column> columns;   // the column order of CREATE TABLE
    QStringList primaryKey;  // column ids in key order
    std::optional<QList<Unique>> uniques;  // only from the writers that read them
    QList<Rule> checks;
    QList<Index> indexes;
    QString accessName;            // the Access reader's: the name inside the file
    std::optional<qint64> rows;    // the Access reader's: rows in the file

    // Columns, rules and indexes are few per table, so a scan is cheaper than keeping a
    // map up to date.
    const Column* column(const QString& id) const;
    const Rule* rule(const QString& id) const;
    const Index* index(const QString& id) const;
};

// One end of a relationship: a table id and column ids of that table.
struct End {
    QString table;
    QStringList columns;
};

struct Relationship {
    QString id;
    QString name;  // read trimmed; empty for a new relationship
    End from;      // the referencing ("many") side
    End to;        // the referenced ("one") side, paired by position with `from`
    // What happens to the "many" rows when the "one" row's key changes or the row goes;
    // missing reads as "no action" (see action()).
    std::optional<QString> onUpdate;
    std::optional<QString> onDelete;

    bool sameShape(const Relationship& other) const;
};

// A relationship's rule as given, or "no action" when none was.
QString action(const std::optional<QString>& rule);

struct Design {
    QList<Table> tables;
    QList<Relationship> relationships;
};

// Reading. Missing members and members of the wrong JSON type read as their defaults;
// members that are not design data are ignored.
Design readDesign(const QJsonObject& document);
Table readTable(const QJsonObject& table);
Relationship readRelationship(const QJsonObject& relationship);

// Writing: {"tables": [...], "relationships": [...]}. The text form is what the server
// sends; building a QJsonObject member by member costs several times more than parsing it.
QByteArray designText(const Design& design);
QJsonObject designJson(const Design& design);
QJsonObject tableJson(const Table& table);

} // namespace quarn::model
