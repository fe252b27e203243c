#include "model/planner/Diff.h"
#include "model/planner/DiffModel.h"

#include <QCryptographicHash>
#include <QStringList>

namespace quarn::model {

namespace {

QString levelName(WarningLevel level)
{
    switch (level) {
    case WarningLevel::Stop:
        return QStringLiteral("stop");
    case WarningLevel::Loss:
        return QStringLiteral("loss");
    case WarningLevel::Lock:
        return QStringLiteral("lock");
    case WarningLevel::Info:
        break;
    }
    return QStringLiteral("info");
}

} // namespace

QJsonObject warning(WarningLevel level, const QString& text, const QString& details)
{
    QJsonObject out{{QStringLiteral("level"), levelName(level)}, {QStringLiteral("text"), text}};
    if (!details.isEmpty())
        out.insert(QStringLiteral("details"), details);
    return out;
}

bool Plan::blocked() const
{
    const QString stop = levelName(WarningLevel::Stop);
    for (const QJsonValue& w : warnings)
        if (w.toObject().value(QLatin1String("level")).toString() == stop)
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

QJsonObject stepJson(const Step& step)
{
    QJsonObject out{{QStringLiteral("say"), step.say}, {QStringLiteral("sql"), step.sql}};
    if (!step.locks.isEmpty())
        out.insert(QStringLiteral("locks"), step.locks);
    if (!step.work.isEmpty())
        out.insert(QStringLiteral("work"), step.work);
    if (step.partOfNext)
        out.insert(QStringLiteral("partOfNext"), true);
    return out;
}

QJsonObject Plan::toJson() const
{
    QJsonArray list;
    QStringList script;
    for (const Step& s : steps) {
        list.append(stepJson(s));
        script.append(QStringLiteral("-- ") + planner::commentText(s.say) + QLatin1Char('\n') + s.sql + QLatin1Char(';'));
    }
    QJsonObject out{
        {QStringLiteral("ok"), true},
        {QStringLiteral("steps"), list},
        {QStringLiteral("warnings"), warnings},
        {QStringLiteral("blocked"), blocked()},
        {QStringLiteral("hash"), QString::fromLatin1(hash())},
        {QStringLiteral("sql"), script.join(QStringLiteral("\n\n"))},
    };
    if (!summary.isEmpty())
        out.insert(QStringLiteral("summary"), summary);
    return out;
}

Plan plan(const QSqlDatabase& db, const QJsonObject& current, const QJsonObject& draft, const Design* currentRecords)
{
    planner::Model was = currentRecords ? planner::indexed(*currentRecords) : planner::parse(current);
    planner::Model now = planner::parse(draft, current, was);
    const planner::Catalog catalog = planner::lookUp(db, was, now);
    QList<planner::Finding> findings;
    Plan result = planner::planWith(std::move(was), std::move(now), catalog, &findings);
    // The data is asked only about a plan that stands.
    if (result.error.isEmpty()) {
        planner::DataChecks checks(db, result.warnings);
        for (const planner::Finding& finding : std::as_const(findings))
            finding(checks);
    }
    return result;
}

namespace planner {

Plan planWith(Model current, Model draft, const Catalog& catalog, QList<Finding>* findings, bool script)
{
    Plan result;
    Builder builder(catalog, result, script);
    builder.build(std::move(current), std::move(draft));
    if (!result.error.isEmpty())
        result.steps.clear();
    else if (findings)
        *findings = builder.m_findings;
    return result;
}

Builder::Builder(const Catalog& catalog, Plan& plan, bool script)
    : m_catalog(catalog), m_plan(plan), m_script(script)
{
}

void Builder::fail(const QString& message)
{
    if (m_plan.error.isEmpty())
        m_plan.error = message;
}

void Builder::step(StepKind kind, const QString& say, const QString& sql)
{
    m_plan.steps.append(Step{say, sql, kind});
}

void Builder::warn(WarningLevel level, const QString& text)
{
    m_findings.append([level, text](DataChecks& checks) { checks.warn(level, text); });
}

void Builder::check(Finding finding)
{
    m_findings.append(std::move(finding));
}

void Builder::whenCounted(const QString& table, const QString& condition,
                          std::function<void(DataChecks&, std::optional<qint64>)> read)
{
    check([table, condition, read](DataChecks& checks) { read(checks, checks.count(table, condition)); });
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
    for (const Table& t : m_draft.tables)
        if (const Table* was = m_cur.table(t.id))
            alterTable(*was, t);
    // New tables, with their own keys, rules, indexes and descriptions.
    for (const Table& t : m_draft.tables)
        if (!m_cur.table(t.id))
            createTable(t);
    // Every table and key exists now: foreign keys that are new, changed or renamed.
    addRelationships();
}

} // namespace planner

} // namespace quarn::model
