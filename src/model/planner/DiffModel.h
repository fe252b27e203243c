#pragma once

#include "model/planner/Diff.h"

#include <QHash>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QSqlError;

// The planner's own records and its working object. The planner is cut into several source
// files (reading and checking, probes, column changes, keys and relationships, build order)
// that all work on these records, so they live in this private header instead of one file's
// unnamed namespace. Only the planner's sources and its tests include it.
//
// Names and texts are put into SQL and messages with one multi-argument arg() call each:
// a chained arg() would also fill placeholders found inside a name filled in before it.
namespace quarn::model::planner {

// A check constraint: a column's own rule or a table rule.
struct Rule {
    QString id;
    QString name;  // empty for a new rule: the planner chooses one
    QString expr;
    QString text;  // Validation Text, kept as the constraint's comment
};

struct Index {
    QString id;
    QString name;
    QString definition;  // as the database prints it; empty for a new index
    QStringList cols;    // empty for an index on expressions or with a condition
    bool unique = false;
};

struct Col {
    QString id;
    QString name;
    QString type;
    QString def;
    QString comment;
    QString uniqueName;  // the single-column unique constraint it has in the database
    QString indexName;   // the single-column plain index it has in the database
    QString generatedExpr;
    bool nullable = true;
    bool autoNumber = false;
    bool identity = false;
    bool generated = false;
    bool unique = false;
    bool indexed = false;
    Rule check;  // empty expression: none
};

struct Tbl {
    QString id;
    QString schema;
    QString name;
    QString comment;
    QString pkName;
    QList<Col> cols;  // the column order of CREATE TABLE
    QStringList pk;   // column ids in key order
    QList<Rule> checks;
    QList<Index> indexes;

    // Columns, rules and indexes are few per table, so a scan is cheaper than keeping a
    // map up to date.
    const Col* col(const QString& id) const;
    const Rule* rule(const QString& id) const;
    const Index* index(const QString& id) const;
};

struct Rel {
    QString id;
    QString name;
    QString fromTable;  // the referencing ("many") side
    QString toTable;    // the referenced ("one") side
    QString onUpdate;
    QString onDelete;
    QStringList fromCols;
    QStringList toCols;  // paired by position with fromCols

    bool sameShape(const Rel& other) const;
};

struct Model {
    QList<Tbl> tables;
    QList<Rel> rels;

    // First object with this id; lookups go through maps so that planning a design of
    // thousands of tables stays linear.
    const Tbl* table(const QString& id) const;
    const Rel* rel(const QString& id) const;

    QHash<QString, int> tableAt;  // filled by parse: id -> position of its first table
    QHash<QString, int> relAt;
};

// Reading a design document; nothing is refused here, all judgement is in validate.
// A table object equal to the one with its id in `known` (already read as `knownModel`)
// takes that table's records instead of being read again: a draft is mostly the current
// design unchanged, and reading is most of the cost of planning a large design.
Model parse(const QJsonObject& document, const QJsonObject& known = {}, const Model& knownModel = {});
QStringList strings(const QJsonValue& value);
Rule rule(const QJsonValue& value);

// Small texts every stage uses.
bool isNew(const QString& id);
QString label(const Tbl& table);
QString qualified(const QString& schema, const QString& name);
QString rows(qint64 n, const QString& one, const QString& many);
QString constraintName(const QString& base, const QString& suffix);
bool singleExpression(const QString& text);
QString firstLine(const QSqlError& error);
// Text for a "--" comment line: line breaks become blanks, so a name holding one cannot end
// the comment early and turn the rest of the name into SQL.
QString commentText(QString text);
QString describeType(const QString& type);
QString actionSql(const QString& word);

// How a type text is looked up on a server of a given version: the query, the text bound
// to it, and the modifier to put back into the answer (older servers only).
struct TypeLookup {
    QString sql;
    QString bound;
    QString modifier;
};
TypeLookup typeLookup(const QString& text, int serverVersion);
QString withModifier(const QString& canonical, const QString& modifier);

struct Probe {
    bool ok = false;
    QVariantList values;
    QString error;
    QString code;  // the server's SQLSTATE when it refused
};

// One call of plan (or of the creation script): reads the two models and fills the plan.
struct Builder {
    Builder(const QSqlDatabase& db, Plan& plan, bool script = false);

    // The whole plan, stage after stage.
    void build(Model current, Model draft);

    void fail(const QString& message);
    void step(const QString& say, const QString& sql);
    // `details`: the server's own words behind a plain-words text, shown on request.
    void warn(const QString& level, const QString& text, const QString& details = QString());

    // Reading and checking the draft.
    bool validate();
    bool validName(const QString& name, const QString& what);
    QString canonicalType(const QString& text);
    bool prepareDraft();
    void checkExpressions();

    // Read-only questions to the live data.
    Probe probe(const QString& sql);
    std::optional<qint64> count(const QString& table, const QString& condition);

    // Tables and columns.
    QString columnDef(const Tbl& table, const Col& column) const;
    void createTable(const Tbl& table);
    void describeNewColumn(const Tbl& table, const Col& column);
    void alterTable(const Tbl& current, const Tbl& draft);
    void deleteColumns(const Tbl& current, const Tbl& draft);
    void renameColumns(const Tbl& current, const Tbl& draft);
    void alterColumn(const Tbl& current, const Tbl& draft, const Col& was, const Col& now);
    void checkConversion(const Tbl& current, const Tbl& draft, const Col& was, const Col& now);
    void addColumns(const Tbl& current, const Tbl& draft);
    void describeTable(const Tbl& current, const Tbl& draft);
    QString colNames(const Tbl& table, const QStringList& ids) const;

    // Keys, uniques, indexes, rules, relationships, table renames and drops
    // (DiffKeys, DiffRules, DiffIndexes, DiffRelationships, DiffTableStages). The per-table
    // ones return false when the plan was refused.
    void dropRelationships();
    void dropTables();
    void renameTables();
    bool dropPrimaryKey(const Tbl& current, const Tbl& draft);
    bool dropUniques(const Tbl& current, const Tbl& draft);
    void dropRules(const Tbl& current, const Tbl& draft);
    void dropIndexes(const Tbl& current, const Tbl& draft);
    void addPrimaryKey(const Tbl& current, const Tbl& draft);
    void addUniques(const Tbl& current, const Tbl& draft);
    void addRule(const Tbl& table, const Tbl* current, const Rule& rule, const QString& name, const QString& what);
    void addRules(const Tbl& current, const Tbl& draft);
    void describeRule(const Tbl& table, const QString& name, const QString& text, const QString& what);
    void createIndexes(const Tbl& table, const Tbl* current);
    void addRelationships();
    bool kept(const Rel& rel) const;
    QString fkSql(const Rel& rel) const;
    std::optional<qint64> duplicates(const Tbl& current, const QStringList& ids);
    QString temporaryName();  // "quarn_rename_<n>", shared by table and column renames

    QSqlDatabase m_db;
    Plan& m_plan;
    Model m_cur;
    Model m_draft;
    int m_serverVersion = 0;  // 0: not asked yet, 1: could not be read
    int m_temp = 0;           // counter of temporary names for swapped renames
    bool m_script = false;
    QHash<QString, QString> m_pkName;  // table id -> key name after the renames planned so far
};

} // namespace quarn::model::planner
