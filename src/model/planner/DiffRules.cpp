/*
 * Plans check constraint changes for a table that is altered. dropRules first drops the table's
 * indexes that go or change, then drops each column rule and table rule whose expression the draft
 * changes or removes. addRules later adds each new or changed rule through addRule, which queues a
 * count of rows that break it. It also rewrites the constraint comment when only the Validation
 * Text changed. sameRule counts two expressions as equal when their texts match or when the
 * catalog's precomputed set holds their ruleKey. Names come from the draft, then from the old
 * constraint, then from RuleNames.
 */
#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// Validation rules (check constraints) and their Validation Text, kept as the constraint's
// comment. A changed rule is taken down before the columns change and set up again after,
// under the name it had.
namespace quarn::model::planner {

using db::ident;
using db::literal;

// The first try has no number, then "2", "3" and on, and the loop ends only at a name not in
// inUse. That name is recorded, so two calls on one RuleNames never return the same name.
QString RuleNames::next(const QString& suffix)
{
    // A suffix that alone passes 63 bytes would be cut by PostgreSQL to the same name
    // whatever number follows it, so such a name is cut here, as PostgreSQL would store it,
    // and a number then takes the place of its last bytes.
    for (int n = 1;; ++n) {
        const QString number = n == 1 ? QString() : QString::number(n);
        QString name = constraintName(base, suffix + number);
        // When the joined name passes the limit, the suffix is first cut to a base by
        // constraintName and the number is applied to that.
        if (name.toUtf8().size() > pg::kMaxNameBytes)
            name = constraintName(constraintName(base, suffix), number);
        if (!inUse.contains(name)) {
            inUse.insert(name);
            return name;
        }
    }
}

void Builder::dropRules(const Table& current, const Table& draft)
{
    // Indexes come down before any rule.
    dropIndexes(current, draft);
    for (const Column& c : current.columns) {
        const Column* now = draft.column(c.id);
        // A column the draft deletes is skipped here, and so is a column that had no rule, since
        // there is nothing to drop.
        if (!now || c.check.expression.isEmpty() || sameRule(current, c.check.expression, now->check.expression))
            continue;
        const QString say = now->check.expression.isEmpty() ? QStringLiteral("Remove the validation rule of %1 in %2")
                                                      : QStringLiteral("Take down the validation rule of %1 in %2 to set up the new one");
        step(StepKind::Change, say.arg(now->name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(c.check.name)));
    }
    // Table-level rules are dropped when the draft lacks their id or changes their expression.
    for (const Rule& r : current.checks) {
        const Rule* now = draft.rule(r.id);
        if (now && sameRule(current, r.expression, now->expression))
            continue;
        const QString say = now ? QStringLiteral("Take down the validation rule %1 of %2 to set it up again")
                                : QStringLiteral("Remove the validation rule %1 of %2");
        step(StepKind::Change, say.arg(r.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(qualified(draft.schema, draft.name), ident(r.name)));
    }
}

// current may be null; then no data check is queued and only the step is made.
void Builder::addRule(const Table& table, const Table* current, const Rule& rule, const QString& name, const QString& what)
{
    // Rows where the rule is NULL pass, as they do in PostgreSQL. A probe that fails (the
    // rule names a field added by this plan) says nothing.
    if (current) {
        const QString shown = label(table);
        const QString expression = rule.expression;
        whenCounted(qualified(current->schema, current->name), QStringLiteral("NOT (%1)").arg(rule.expression),
                    [shown, what, expression](DataChecks& checks, std::optional<qint64> n) {
                        if (n && *n >= 1)
                            checks.warn(WarningLevel::Stop,
                                        QStringLiteral("%1 the new validation rule for %2 (%3). Fix those rows first, or change the rule.")
                                            .arg(rows(*n, QStringLiteral("row in %1 breaks").arg(shown),
                                                      QStringLiteral("rows in %1 break").arg(shown)),
                                                 what, expression));
                    });
    }
    step(StepKind::Change, QStringLiteral("Validation rule for %1: %2").arg(what, rule.expression),
         QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 CHECK (%3)")
             .arg(qualified(table.schema, table.name), ident(name), rule.expression));
}

bool Builder::sameRule(const Table& table, const QString& was, const QString& now) const
{
    // The key is built from the table's id with the old text before the new one, so the order of
    // was and now matters.
    return was == now || m_catalog.sameRules.contains(ruleKey(table.id, was, now));
}

void Builder::describeRule(const Table& table, const QString& name, const QString& text, const QString& what)
{
    // An empty text sets the comment to NULL, which removes it.
    step(StepKind::Describe, (text.isEmpty() ? QStringLiteral("Remove the Validation Text of %1") : QStringLiteral("Validation Text for %1")).arg(what),
         QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3")
             .arg(ident(name), qualified(table.schema, table.name), text.isEmpty() ? QStringLiteral("NULL") : literal(text)));
}

void Builder::addRules(const Table& current, const Table& draft)
{
    // Every name the table's rules have or keep, so a generated name never meets one;
    // gathered only for a table that needs a new name.
    std::optional<RuleNames> names;
    // The set is built lazily on the first generated name. It holds every draft name plus the old
    // names of unchanged rules, which stay in the database under those names.
    const auto nextName = [&](const QString& suffix) {
        if (!names) {
            names = RuleNames{draft.name, {}};
            for (const Column& c : draft.columns) {
                names->inUse.insert(c.check.name);
                if (const Column* was = current.column(c.id); was && sameRule(current, was->check.expression, c.check.expression))
                    names->inUse.insert(was->check.name);
            }
            for (const Rule& r : draft.checks) {
                names->inUse.insert(r.name);
                if (const Rule* was = current.rule(r.id); was && sameRule(current, was->expression, r.expression))
                    names->inUse.insert(was->name);
            }
            // Unnamed rules put the empty string into the set, and it is taken out again here.
            names->inUse.remove(QString());
        }
        return names->next(suffix);
    };

    for (const Column& c : draft.columns) {
        if (c.check.expression.isEmpty())
            continue;
        const Column* was = current.column(c.id);
        // before is set only when the old column had a rule.
        const Rule* before = was && !was->check.expression.isEmpty() ? &was->check : nullptr;
        // An unchanged expression leaves the constraint alone; only a changed Validation Text is
        // written to its comment.
        if (before && sameRule(current, before->expression, c.check.expression)) {
            if (before->text != c.check.text)
                describeRule(draft, before->name, c.check.text, QStringLiteral("%1 in %2").arg(c.name, label(draft)));
            continue;
        }
        const QString what = QStringLiteral("%1 in %2").arg(c.name, label(draft));
        // Precedence is the draft's name, then the old name, then a generated one; for example, an
        // unnamed rule on a column qty asks nextName for "_qty_check".
        const QString name = !c.check.name.isEmpty()            ? c.check.name
                           : before && !before->name.isEmpty() ? before->name
                                                               : nextName(QStringLiteral("_%1_check").arg(c.name));
        addRule(draft, &current, c.check, name, what);
        // A dropped constraint loses its comment with it, so an empty text needs no removal step.
        if (!c.check.text.isEmpty())
            describeRule(draft, name, c.check.text, what);
    }
    // Table-level rules follow the same path, with the message naming the rule by the name it is
    // given.
    for (const Rule& r : draft.checks) {
        const Rule* before = current.rule(r.id);
        if (before && sameRule(current, before->expression, r.expression)) {
            if (before->text != r.text)
                describeRule(draft, before->name, r.text, QStringLiteral("the rule %1").arg(before->name));
            continue;
        }
        const QString name = !r.name.isEmpty() ? r.name
                           : before && !before->name.isEmpty() ? before->name
                                                               : nextName(QStringLiteral("_rule"));
        // The description is built after the name is chosen, so a generated name shows in it.
        const QString what = QStringLiteral("the rule %1").arg(name);
        addRule(draft, &current, r, name, what);
        if (!r.text.isEmpty())
            describeRule(draft, name, r.text, what);
    }
}

} // namespace quarn::model::planner
