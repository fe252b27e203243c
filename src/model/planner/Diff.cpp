#include "model/planner/Diff.h"
#include "model/planner/DiffModel.h"

#include <QCryptographicHash>
#include <QStringList>

namespace quarn::model {

bool Plan::blocked() const
{
    for (const QJsonValue& w : warnings)
        if (w.toObject().value(QLatin1String("level")).toString() == QLatin1String("stop"))
            return true;
    return false;
}

QByteArray Plan::hash() const
{
    // Only the SQL and its order count: a reviewed plan and an applied plan must run the
    // same statements, whatever the words around them.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const Step& s : steps) {
        sha.addData(s.sql.toUtf8());
        sha.addData(QByteArrayLiteral("\n;\n"));
    }
    return sha.result().toHex();
}

QJsonObject Plan::toJson() const
{
    QJsonArray list;
    QStringList script;
    for (const Step& s : steps) {
        list.append(QJsonObject{{QStringLiteral("say"), s.say}, {QStringLiteral("sql"), s.sql}});
        script.append(QStringLiteral("-- ") + planner::commentText(s.say) + QLatin1Char('\n') + s.sql + QLatin1Char(';'));
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("steps"), list},
        {QStringLiteral("warnings"), warnings},
        {QStringLiteral("blocked"), blocked()},
        {QStringLiteral("hash"), QString::fromLatin1(hash())},
        {QStringLiteral("sql"), script.join(QStringLiteral("\n\n"))},
    };
}

Plan plan(const QSqlDatabase& db, const QJsonObject& current, const QJsonObject& draft)
{
    Plan result;
    planner::Builder builder(db, result);
    planner::Model was = planner::parse(current);
    planner::Model now = planner::parse(draft, current, was);
    builder.build(std::move(was), std::move(now));
    if (!result.error.isEmpty()) {
        result.steps.clear();
        result.warnings = QJsonArray();
    }
    return result;
}

namespace planner {

Builder::Builder(const QSqlDatabase& db, Plan& plan, bool script)
    : m_db(db), m_plan(plan), m_script(script)
{
}

void Builder::fail(const QString& message)
{
    if (m_plan.error.isEmpty())
        m_plan.error = message;
}

void Builder::step(const QString& say, const QString& sql)
{
    m_plan.steps.append(Step{say, sql});
}

void Builder::warn(const QString& level, const QString& text, const QString& details)
{
    QJsonObject w{{QStringLiteral("level"), level}, {QStringLiteral("text"), text}};
    if (!details.isEmpty())
        w.insert(QStringLiteral("details"), details);
    m_plan.warnings.append(w);
}

void Builder::build(Model current, Model draft)
{
    m_cur = std::move(current);
    m_draft = std::move(draft);

    // A draft that fails a check is not planned at all.
    if (!validate())
        return;
    // Types in the server's own spelling, AutoNumbers as whole numbers, keys required.
    if (!prepareDraft())
        return;
    // New and changed rules and defaults that the server could not evaluate on their table.
    checkExpressions();
    // Foreign keys that go or change come down first, so the tables, columns and keys
    // they rest on are free to change.
    dropRelationships();
    // Tables the draft no longer has.
    dropTables();
    // Tables take their new names before anything inside them is altered.
    renameTables();
    // Tables on both sides; a refusal inside one ends only that table's planning and the
    // error then empties the plan.
    for (const Tbl& t : m_draft.tables)
        if (const Tbl* was = m_cur.table(t.id))
            alterTable(*was, t);
    // New tables, with their own keys, rules, indexes and descriptions.
    for (const Tbl& t : m_draft.tables)
        if (!m_cur.table(t.id))
            createTable(t);
    // Every table and key exists now: foreign keys that are new, changed or renamed.
    addRelationships();
}

} // namespace planner

} // namespace quarn::model
