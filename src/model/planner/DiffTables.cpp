#include "common/Db.h"
#include "model/planner/DiffModel.h"

namespace quarn::model::planner {

using db::ident;
using db::literal;

namespace {

// Whether two lists are one list: a draft's record taken over from the database's.
template <typename T>
bool shared(const QList<T>& a, const QList<T>& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// A table the draft has exactly as the database has it: the draft took over the database's
// own records of it, and nothing since changed them. Most tables of a large design are so.
bool untouched(const Table& current, const Table& draft)
{
    return shared(current.columns, draft.columns) && shared(current.checks, draft.checks)
        && shared(current.indexes, draft.indexes) && current.uniques.has_value() == draft.uniques.has_value()
        && (!current.uniques || shared(*current.uniques, *draft.uniques)) && current.primaryKey == draft.primaryKey
        && current.name == draft.name && current.schema == draft.schema && current.comment == draft.comment
        && current.primaryKeyName == draft.primaryKeyName;
}

} // namespace

QString Builder::columnDef(const Table& table, const Column& column) const
{
    const QString head = ident(column.name) + QLatin1Char(' ') + column.type;
    if (m_script && column.generated)
        return head + QStringLiteral(" GENERATED ALWAYS AS (%1) STORED").arg(*column.generated);
    // An identity column is required by nature and takes no default.
    if (column.autoNumber)
        return head + QStringLiteral(" GENERATED %1 AS IDENTITY").arg(identityKind(column));
    QString def = head;
    if (!column.nullable && !table.primaryKey.contains(column.id))  // the key makes it required anyway
        def += QStringLiteral(" NOT NULL");
    if (!column.defaultValue.isEmpty())
        def += QStringLiteral(" DEFAULT ") + column.defaultValue;
    return def;
}

QString Builder::colNames(const Table& table, const QStringList& ids) const
{
    QStringList names;
    for (const QString& id : ids)
        if (const Column* c = table.column(id))
            names.append(ident(c->name));
    return names.join(QStringLiteral(", "));
}

void Builder::createTable(const Table& table)
{
    // A creation script makes its schemas at its top.
    if (!m_script && !m_catalog.schemas.contains(table.schema) && !m_newSchemas.contains(table.schema)) {
        m_newSchemas.insert(table.schema);
        step(StepKind::Change, QStringLiteral("Create the schema %1").arg(table.schema),
             QStringLiteral("CREATE SCHEMA %1").arg(ident(table.schema)));
    }
    const QString name = qualified(table.schema, table.name);
    QStringList defs;
    for (const Column& c : table.columns)
        defs.append(columnDef(table, c));
    if (!table.primaryKey.isEmpty())
        defs.append(QStringLiteral("PRIMARY KEY (%1)").arg(colNames(table, table.primaryKey)));
    for (const Column& c : table.columns)
        if (c.unique)
            defs.append(QStringLiteral("%1UNIQUE (%2)").arg(named(c.uniqueName), ident(c.name)));

    // Rules are named here so that their Validation Text can be attached by name; a name
    // made up never takes one that the draft gives another rule.
    RuleNames names{table.name, {}};
    for (const Column& c : table.columns)
        names.inUse.insert(c.check.name);
    for (const Rule& r : table.checks)
        names.inUse.insert(r.name);
    QList<Rule> rules;
    for (const Column& c : table.columns) {
        if (c.check.expression.isEmpty())
            continue;
        Rule r = c.check;
        if (r.name.isEmpty())
            r.name = names.next(QStringLiteral("_%1_check").arg(c.name));
        rules.append(r);
    }
    for (Rule r : table.checks) {
        if (r.name.isEmpty())
            r.name = names.next(QStringLiteral("_rule"));
        rules.append(r);
    }
    for (const Rule& r : rules)
        defs.append(QStringLiteral("CONSTRAINT %1 CHECK (%2)").arg(ident(r.name), r.expression));

    step(StepKind::CreateTable, QStringLiteral("Create the table %1").arg(label(table)),
         QStringLiteral("CREATE TABLE %1 (\n    %2\n)").arg(name, defs.join(QStringLiteral(",\n    "))));
    for (const Rule& r : rules)
        if (!r.text.isEmpty())
            step(StepKind::Describe, QStringLiteral("Validation Text for the rule %1").arg(r.name),
                 QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3").arg(ident(r.name), name, literal(r.text)));
    addCombinedUniques(nullptr, table);
    createIndexes(table, nullptr);
    if (!table.comment.isEmpty())
        step(StepKind::Describe, QStringLiteral("Describe %1").arg(label(table)),
             QStringLiteral("COMMENT ON TABLE %1 IS %2").arg(name, literal(table.comment)));
    for (const Column& c : table.columns)
        describeNewColumn(table, c);
    if (table.primaryKey.isEmpty())
        warn(WarningLevel::Info,
             QStringLiteral("%1 has no primary key. Most tables want one (an AutoNumber ID is the usual choice).")
                 .arg(label(table)));
}

void Builder::describeNewColumn(const Table& table, const Column& column)
{
    if (column.comment.isEmpty())
        return;
    step(StepKind::Describe, QStringLiteral("Describe %1 in %2").arg(column.name, label(table)),
         QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3")
             .arg(qualified(table.schema, table.name), ident(column.name), literal(column.comment)));
}

void Builder::alterTable(const Table& current, const Table& draft)
{
    if (untouched(current, draft))
        return;
    // Keys and uniques that change come down first; when a kept relationship still needs
    // one, the plan is refused and nothing more is planned for this table.
    if (!dropPrimaryKey(current, draft) || !dropUniques(current, draft))
        return;
    // Indexes and rules that go or change.
    dropRules(current, draft);
    // Columns: deleted, renamed (so names are free before anything else uses them),
    // altered, added.
    deleteColumns(current, draft);
    renameColumns(current, draft);
    for (const Column& c : draft.columns)
        if (const Column* was = current.column(c.id))
            alterColumn(current, draft, *was, c);
    addColumns(current, draft);
    // Keys, uniques, rules and indexes on the columns as they are now.
    addPrimaryKey(current, draft);
    addUniques(current, draft);
    addRules(current, draft);
    createIndexes(draft, &current);
    describeTable(current, draft);
}

void Builder::describeTable(const Table& current, const Table& draft)
{
    if (current.comment == draft.comment)
        return;
    const QString say = draft.comment.isEmpty() ? QStringLiteral("Remove the description of %1")
                                                : QStringLiteral("Describe %1");
    step(StepKind::Describe, say.arg(label(draft)),
         QStringLiteral("COMMENT ON TABLE %1 IS %2")
             .arg(qualified(draft.schema, draft.name),
                  draft.comment.isEmpty() ? QStringLiteral("NULL") : literal(draft.comment)));
}

} // namespace quarn::model::planner
