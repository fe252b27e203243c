#pragma once

#include "common/Postgres.h"
#include "model/Design.h"
#include "model/planner/Diff.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

// The planner's working objects. The planner is cut into several source files (reading and
// checking, column changes, keys and relationships, build order, data checks) that all work
// on these, so they live in this private header instead of one file's unnamed namespace.
// Only the planner's sources and its tests include it.
//
// Planning itself asks the server nothing: what it needs to know of the server (types and
// schemas) is looked up before, in one query each, and the questions to the live data are
// asked after, as a pass of their own.
//
// Names and texts are put into SQL and messages with one multi-argument arg() call each:
// a chained arg() would also fill placeholders found inside a name filled in before it.
namespace quarn::model::planner {

// A design document with lookups by id.
struct Model : Design {
    // First object with this id; lookups go through maps so that planning a design of
    // thousands of tables stays linear.
    const Table* table(const QString& id) const;
    const Relationship* rel(const QString& id) const;

    QHash<QString, int> tableAt;  // id -> position of its first table
    QHash<QString, int> relAt;
};

// Reading a design document; nothing is refused here, all judgement is in validate.
// A table object equal to the one with its id in `known` (already read as `knownModel`)
// takes that table's records instead of being read again: a draft is mostly the current
// design unchanged, and reading is most of the cost of planning a large design.
Model parse(const QJsonObject& document, const QJsonObject& known = {}, const Model& knownModel = {});
// The lookups of records made in code.
Model indexed(Design design);

// Small texts every stage uses.
bool isNew(const QString& id);
QString label(const Table& table);
QString qualified(const QString& schema, const QString& name);
QString rows(qint64 n, const QString& one, const QString& many);
using pg::constraintName;
bool singleExpression(const QString& text);
// Text for a "--" comment line: line breaks become blanks, so a name holding one cannot end
// the comment early and turn the rest of the name into SQL.
QString commentText(QString text);
QString describeType(const QString& type);
QString actionSql(const QString& word);
// "CONSTRAINT <name> " before a constraint's definition, or nothing for a name left to PostgreSQL.
QString named(const QString& name);

// "ALWAYS" or "BY DEFAULT", as the identity of an AutoNumber column is generated.
QString identityKind(const Column& column);
// The sequence named by a default nextval('...'::regclass), as SQL, or nothing.
QString ownSequence(const QString& defaultValue);

// Whether an index stays as it is; whether a column's index options have the shape of them.
bool sameIndex(const Index& was, const Index& now);
// Whether a unique constraint of the database goes or changes its columns in the draft.
bool uniqueGoes(const Table& draft, const Unique& unique);
bool indexOptionShaped(const QString& options);

// How a type text is looked up on a server of a given version: the query (which takes a
// JSON array of such texts), the text to put in the array, and the modifier to put back
// into the answer (older servers only).
struct TypeLookup {
    QString sql;
    QString bound;
    QString modifier;
};
TypeLookup typeLookup(const QString& text, int serverVersion);
QString withModifier(const QString& canonical, const QString& modifier);

// A rule of a table on both sides whose text differs: `table` is the table as the database
// names it now.
struct RulePair {
    QString tableId;
    QString table;
    QString was;
    QString now;
};
QString ruleKey(const QString& tableId, const QString& was, const QString& now);
// The ruleKey() of every pair whose two texts mean the same to the server.
QSet<QString> sameRules(const QSqlDatabase& db, const QList<RulePair>& pairs);

// Names for new rules of one table: base + suffix, then with "2", "3", ... until the name
// is free of every name in `inUse`.
struct RuleNames {
    QString base;
    QSet<QString> inUse;

    QString next(const QString& suffix);
};

// What planning needs to know of the server, looked up before planning.
struct Catalog {
    QHash<QString, QString> types;  // a type text of the draft -> the server's spelling of it
    QSet<QString> schemas;          // the schemas of the draft's new tables that exist
    QSet<QString> sameRules;        // rules whose text changed but not their meaning
};

// Whether `text` has the shape of a type name, so that it may be sent to the server.
bool typeShaped(const QString& text);
// The server's spelling of each text, with one query; texts that are no type are left out.
QHash<QString, QString> resolveTypes(const QSqlDatabase& db, const QStringList& texts);
// The types the draft changes or adds and the schemas of its new tables, one query each.
Catalog lookUp(const QSqlDatabase& db, const Model& current, const Model& draft);

struct Probe {
    bool ok = false;
    bool skipped = false;  // not run, or stopped, for want of time: it found nothing either way
    QVariantList values;
    QString error;
    QString code;  // the server's SQLSTATE when it refused
};

// The questions to the live data, asked once the plan is made: every one runs read-only,
// time-limited and rolled back, and turns its answers into warnings.
struct DataChecks {
    DataChecks(const QSqlDatabase& db, QJsonArray& warnings);

    Probe probe(const QString& sql);
    Probe skipped(Probe& probe);  // marks it, and says once in the plan that checks were left out
    std::optional<qint64> count(const QString& table, const QString& condition);
    void warn(WarningLevel level, const QString& text, const QString& details = QString());

    QSqlDatabase m_db;
    QJsonArray& m_warnings;
    qint64 m_probeMs = 0;  // time the data checks of this plan have taken so far
    bool m_probesSkipped = false;
};

// A warning of the plan, in the order found: one known while planning, or one that a data
// check may give.
using Finding = std::function<void(DataChecks&)>;

// One call of plan (or of the creation script): plans from the two models and what is known
// of the server, without asking it anything. The data checks are left in `findings`.
struct Builder {
    Builder(const Catalog& catalog, Plan& plan, bool script = false);

    // The whole plan, stage after stage.
    void build(Model current, Model draft);

    void fail(const QString& message);
    void step(StepKind kind, const QString& say, const QString& sql);
    void warn(WarningLevel level, const QString& text);
    void check(Finding finding);
    // Counts the rows of `table` (as the database names it now) that meet `condition`, once
    // the plan is made; `read` gets the count, or nothing when it could not be had.
    void whenCounted(const QString& table, const QString& condition,
                     std::function<void(DataChecks&, std::optional<qint64>)> read);

    // Reading and checking the draft.
    bool validate();
    bool validName(const QString& name, const QString& what);
    bool prepareDraft();
    void checkExpressions();

    // Tables and columns.
    QString columnDef(const Table& table, const Column& column) const;
    void createTable(const Table& table);
    void describeNewColumn(const Table& table, const Column& column);
    void alterTable(const Table& current, const Table& draft);
    void deleteColumns(const Table& current, const Table& draft);
    void renameColumns(const Table& current, const Table& draft);
    void alterColumn(const Table& current, const Table& draft, const Column& was, const Column& now);
    void checkConversion(const Table& current, const Table& draft, const Column& was, const Column& now);
    void addColumns(const Table& current, const Table& draft);
    void describeTable(const Table& current, const Table& draft);
    QString colNames(const Table& table, const QStringList& ids) const;

    // Keys, uniques, indexes, rules, relationships, table renames and drops
    // (DiffKeys, DiffRules, DiffIndexes, DiffRelationships, DiffTableStages). The per-table
    // ones return false when the plan was refused.
    void dropRelationships();
    void dropTables();
    void renameTables();
    bool dropPrimaryKey(const Table& current, const Table& draft);
    bool dropUniques(const Table& current, const Table& draft);
    void dropRules(const Table& current, const Table& draft);
    void dropIndexes(const Table& current, const Table& draft);
    void addPrimaryKey(const Table& current, const Table& draft);
    void addUniques(const Table& current, const Table& draft);
    void addRule(const Table& table, const Table* current, const Rule& rule, const QString& name, const QString& what);
    void addRules(const Table& current, const Table& draft);
    // Whether a rule of `table` stays as it is: the same text, or the same meaning.
    bool sameRule(const Table& table, const QString& was, const QString& now) const;
    void describeRule(const Table& table, const QString& name, const QString& text, const QString& what);
    void createIndexes(const Table& table, const Table* current);
    void addRelationships();
    // Whether a relationship of the database stays up through the plan: it is in the draft
    // as it is, and the key or unique constraint it points at stays.
    bool kept(const Relationship& rel) const;
    bool keyGoes(const Relationship& rel) const;
    void addCombinedUniques(const Table* current, const Table& draft);
    QString fkSql(const Relationship& rel) const;
    // Groups of rows of `current` with the same values in `ids`; `found` gets their number
    // when there are any.
    void checkDuplicates(const Table& current, const QStringList& ids, const std::function<void(DataChecks&, qint64)>& found);
    QString temporaryName();  // "quarn_rename_<n>", shared by table and column renames

    const Catalog& m_catalog;
    Plan& m_plan;
    QList<Finding> m_findings;
    Model m_cur;
    Model m_draft;
    int m_temp = 0;  // counter of temporary names for swapped renames
    bool m_script = false;
    QHash<QString, QString> m_pkName;  // table id -> key name after the renames planned so far
    QSet<QString> m_newSchemas;        // schemas this plan creates
};

// The plan of the change from `current` to `draft` with the server facts given, and the
// data checks still to be asked. Asks the server nothing.
Plan planWith(Model current, Model draft, const Catalog& catalog, QList<Finding>* findings, bool script = false);

} // namespace quarn::model::planner
