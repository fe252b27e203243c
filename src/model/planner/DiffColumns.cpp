/*
 * Plans the column changes of a table that is in both the current design and the draft: deleting,
 * renaming, adding and altering columns. Each method appends SQL steps to the plan at once and
 * queues its data questions through whenCounted or check. These findings run only after planning,
 * when no error was set, and turn row counts and probe results into stop, loss or info warnings.
 * alterColumn emits its steps in this order: AutoNumber removal or identity kind, the default
 * cleared, the type change, nullability, the default set again, a new identity, and the
 * description.
 */
#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QRegularExpression>
#include <QSet>

// Column changes inside a table that exists on both sides. Step SQL names the table and
// columns as the draft does (renames are planned before it); probes name them as the
// database does now, because they run now.
namespace quarn::model::planner {

using db::ident;
using db::literal;

namespace {

// Each example value in a conversion warning, old and converted alike, is cut to this many
// characters.
constexpr int kExampleLength = 60;

} // namespace

// ALWAYS when the draft column has always set, and BY DEFAULT otherwise, which the step text
// describes as also taking numbers given by hand.
QString identityKind(const Column& column)
{
    return column.always ? QStringLiteral("ALWAYS") : QStringLiteral("BY DEFAULT");
}

// Gives the sequence behind a serial default, or an empty string for any other default. For
// nextval('orders_id_seq'::regclass) it gives orders_id_seq, and doubled quotes inside the name
// become single ones.
QString ownSequence(const QString& defaultValue)
{
    // nextval('name'::regclass), the name as the database prints it (quoted where needed).
    static const QRegularExpression nextval(QStringLiteral(R"(^nextval\('((?:[^']|'')+)'::regclass\)$)"));
    const QRegularExpressionMatch m = nextval.match(defaultValue);
    if (!m.hasMatch())
        return QString();
    const QString name = m.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
    // If singleExpression refuses the name, or the name holds a parenthesis, the result is empty,
    // and alterColumn then plans no DROP SEQUENCE or ALTER SEQUENCE step.
    return singleExpression(name) && !name.contains(QLatin1Char('(')) ? name : QString();
}

void Builder::deleteColumns(const Table& current, const Table& draft)
{
    for (const Column& c : current.columns) {
        if (draft.column(c.id))
            continue;
        const QString name = c.name;
        const QString table = label(draft);
        whenCounted(qualified(current.schema, current.name), ident(c.name) + QStringLiteral(" IS NOT NULL"),
                    [name, table](DataChecks& checks, std::optional<qint64> n) {
                        // Without a count, the warning speaks of every row. A count of zero gives
                        // no warning.
                        if (!n)
                            checks.warn(WarningLevel::Loss, QStringLiteral("Deleting the field %1 in %2 deletes what it holds in every row.")
                                                                .arg(name, table));
                        else if (*n > 0)
                            checks.warn(WarningLevel::Loss, QStringLiteral("Deleting the field %1 in %2 deletes what it holds in %3.")
                                                                .arg(name, table, rows(*n, QStringLiteral("row"), QStringLiteral("rows"))));
                    });
        step(StepKind::DropColumn, QStringLiteral("Delete the field %1 in %2").arg(c.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(qualified(draft.schema, draft.name), ident(c.name)));
    }
}

void Builder::renameColumns(const Table& current, const Table& draft)
{
    QList<QPair<const Column*, const Column*>> pairs;
    for (const Column& c : current.columns)
        if (const Column* now = draft.column(c.id); now && now->name != c.name)
            pairs.append(qMakePair(&c, now));
    if (pairs.isEmpty())
        return;
    const QString table = qualified(draft.schema, draft.name);
    QSet<QString> inUse;
    // Holds the names of every kept column as they stand now, renamed ones included, so a chain
    // such as a to b while b goes to c also counts as a collision.
    for (const Column& c : current.columns)
        if (draft.column(c.id))
            inUse.insert(c.name);
    QHash<const Column*, QString> nameNow;
    bool collides = false;
    for (const auto& [was, now] : pairs) {
        // nameNow holds what each renamed column is called after the steps planned so far. The
        // final renames start from it.
        nameNow.insert(was, was->name);
        collides = collides || inUse.contains(now->name);
    }

    // A new name that another kept column still holds (a swap, or a chain of renames)
    // would collide, so every renamed column steps aside to a temporary name first.
    if (collides) {
        // For a swap of a and b, both first move to temporary names, which then become b and a.
        // Without this, the first RENAME would hit a name still in use.
        for (const auto& [was, now] : pairs) {
            const QString temporary = temporaryName();
            step(StepKind::RenameColumn, QStringLiteral("Rename the field %1 in %2 to a temporary name first (names are being swapped)")
                     .arg(was->name, label(draft)),
                 QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(table, ident(was->name), ident(temporary)));
            nameNow[was] = temporary;
        }
    }
    for (const auto& [was, now] : pairs)
        step(StepKind::RenameColumn, QStringLiteral("Rename the field %1 in %2 to %3").arg(was->name, label(draft), now->name),
             QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(table, ident(nameNow.value(was)), ident(now->name)));
}

void Builder::alterColumn(const Table& current, const Table& draft, const Column& was, const Column& now)
{
    // An AutoNumber's default is its sequence, not a value anyone chose.
    const QString wasDefault = was.autoNumber ? QString() : was.defaultValue;
    // An AutoNumber's default counts as empty on both sides, so a serial's nextval default is
    // never dropped or set here. A switch to AutoNumber therefore drops a plain default before the
    // identity is added.
    const QString nowDefault = now.autoNumber ? QString() : now.defaultValue;
    const bool typeChanges = was.type != now.type;
    const bool identity = was.identity.value_or(false);
    // Most columns of a plan are untouched; they cost no texts.
    if (!typeChanges && was.autoNumber == now.autoNumber && wasDefault == nowDefault && was.nullable == now.nullable
        && was.comment == now.comment && (!identity || was.always == now.always))
        return;
    const QString what = QStringLiteral("%1 in %2").arg(now.name, label(draft));
    const QString table = qualified(draft.schema, draft.name);
    const QString prefix = QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 ").arg(table, ident(now.name));

    // The sequence of an AutoNumber made by a default (serial) is a separate object.
    const QString sequence = identity ? QString() : ownSequence(was.defaultValue);
    if (was.autoNumber && !now.autoNumber) {
        step(StepKind::Change, QStringLiteral("%1 stops being an AutoNumber").arg(what),
             prefix + (identity ? QStringLiteral("DROP IDENTITY") : QStringLiteral("DROP DEFAULT")));
        if (!sequence.isEmpty())
            step(StepKind::Change, QStringLiteral("Remove the numbering of %1").arg(what), QStringLiteral("DROP SEQUENCE %1").arg(sequence));
    } else if (identity && now.autoNumber && was.always != now.always) {
        step(StepKind::Change, (now.always ? QStringLiteral("%1 takes only numbers it makes itself")
                                           : QStringLiteral("%1 takes numbers given by hand too")).arg(what),
             prefix + QStringLiteral("SET GENERATED %1").arg(identityKind(now)));
    }

    // A default stands in the way of a type change and of an identity; when a value is
    // still wanted it is set again after the type change. A default that only changes is
    // simply set anew.
    const bool defaultDown = !wasDefault.isEmpty() && (typeChanges || nowDefault.isEmpty() || now.autoNumber);
    if (defaultDown && nowDefault.isEmpty()) {
        step(StepKind::Change, QStringLiteral("%1 has no default value any more").arg(what), prefix + QStringLiteral("DROP DEFAULT"));
    } else if (defaultDown) {
        step(StepKind::Change, QStringLiteral("Clear the default value of %1 for a moment").arg(what), prefix + QStringLiteral("DROP DEFAULT"));
        // A kept default rules out a new AutoNumber, so this branch is reached only on a type
        // change.
        m_plan.steps.last().partOfNext = true;  // the type change comes next
    }

    if (typeChanges) {
        // The conversion checks are queued before the type step. They run after planning, against
        // the column's current name and type.
        checkConversion(current, draft, was, now);
        // Text types take any value through PostgreSQL's assignment casts; the others are
        // converted explicitly.
        const bool assignment = now.type.startsWith(QLatin1String("character")) || now.type == QLatin1String("text");
        step(StepKind::Change, QStringLiteral("Change the type of %1 to %2").arg(what, describeType(now.type)),
             prefix + QStringLiteral("TYPE ") + now.type
                 + (assignment ? QString() : QStringLiteral(" USING %1::%2").arg(ident(now.name), now.type)));
    }
    // A serial's numbering keeps its own type: it would stop at the old type's highest number.
    if (typeChanges && was.autoNumber && now.autoNumber && !sequence.isEmpty())
        step(StepKind::Change, QStringLiteral("Number %1 as %2").arg(what, describeType(now.type)),
             QStringLiteral("ALTER SEQUENCE %1 AS %2").arg(sequence, now.type));

    if (was.nullable && !now.nullable) {
        // NULL rows are counted under the column's current name, and any at all block applying the
        // plan.
        whenCounted(qualified(current.schema, current.name), ident(was.name) + QStringLiteral(" IS NULL"),
                    [what](DataChecks& checks, std::optional<qint64> n) {
                        if (n && *n >= 1)
                            checks.warn(WarningLevel::Stop,
                                        QStringLiteral("%1 is empty in %2, so it cannot be made required yet. Fill those in first.")
                                            .arg(what, rows(*n, QStringLiteral("row"), QStringLiteral("rows"))));
                    });
        step(StepKind::Change, QStringLiteral("%1 becomes required").arg(what), prefix + QStringLiteral("SET NOT NULL"));
    } else if (!was.nullable && now.nullable && !draft.primaryKey.contains(now.id)) {
        step(StepKind::Change, QStringLiteral("%1 is no longer required").arg(what), prefix + QStringLiteral("DROP NOT NULL"));
    }

    // The default is set when it differs from before, or again when it was cleared above for the
    // type change.
    if (!nowDefault.isEmpty() && (nowDefault != wasDefault || defaultDown))
        step(StepKind::Change, QStringLiteral("The default value of %1 becomes %2").arg(what, nowDefault),
             prefix + QStringLiteral("SET DEFAULT ") + nowDefault);

    if (now.autoNumber && !was.autoNumber) {
        warn(WarningLevel::Info,
             QStringLiteral("%1 becomes an AutoNumber: the numbers already there stay, new rows get the next number after the highest.")
                 .arg(what));
        step(StepKind::Change, QStringLiteral("%1 becomes an AutoNumber").arg(what),
             prefix + QStringLiteral("ADD GENERATED %1 AS IDENTITY").arg(identityKind(now)));
        // setval with false makes the next number exactly the value given. With a highest number
        // of 41 the next row gets 42, and an empty table starts at 1.
        step(StepKind::Change, QStringLiteral("Start numbering %1 after its highest number").arg(what),
             QStringLiteral("SELECT setval(pg_get_serial_sequence(%1, %2), coalesce(max(%3), 0) + 1, false) FROM %4")
                 .arg(literal(table), literal(now.name), ident(now.name), table));
    }

    if (was.comment != now.comment)
        step(StepKind::Describe, (now.comment.isEmpty() ? QStringLiteral("Remove the description of %1") : QStringLiteral("Describe %1")).arg(what),
             QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3")
                 .arg(table, ident(now.name), now.comment.isEmpty() ? QStringLiteral("NULL") : literal(now.comment)));
}

void Builder::checkConversion(const Table& current, const Table& draft, const Column& was, const Column& now)
{
    const QString what = QStringLiteral("%1 in %2").arg(now.name, label(draft));
    const QString table = qualified(current.schema, current.name);
    const QString column = ident(was.name);

    static const QRegularExpression sized(QStringLiteral("^(character varying|character)\\((\\d+)\\)$"));
    // For character varying(20), rows where length(col::text) > 20 are counted, and any such row
    // blocks applying. Sized text types need no cast probe.
    if (const auto m = sized.match(now.type); m.hasMatch()) {
        const QString length = m.captured(2);
        whenCounted(table, QStringLiteral("length(%1::text) > %2").arg(column, length),
                    [what, length](DataChecks& checks, std::optional<qint64> n) {
                        if (n && *n > 0)
                            checks.warn(WarningLevel::Stop,
                                        QStringLiteral("%1 holds text longer than %2 characters in %3. Shorten those first, or keep the field longer.")
                                            .arg(what, length, rows(*n, QStringLiteral("row"), QStringLiteral("rows"))));
                    });
        return;
    }
    // Unsized text targets take every value, so nothing is asked.
    if (now.type == QLatin1String("text") || now.type == QLatin1String("character varying"))
        return;

    const QString to = now.type;
    const QString from = was.type;
    check([what, table, column, to, from](DataChecks& checks) {
        // Whether every value casts at all; the count itself does not matter.
        const Probe casts = checks.probe(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IS NOT NULL AND (%2)::%3 IS NULL")
                                             .arg(table, column, to));
        // A probe that fails, unless it was skipped, blocks applying with the server's own error
        // text.
        if (!casts.ok) {
            if (!casts.skipped)
                checks.warn(WarningLevel::Stop, QStringLiteral("Some values of %1 cannot be converted: %2").arg(what, casts.error));
            return;
        }
        // Values that do not come back the same after a round trip through the new type.
        const QString changes = QStringLiteral("%1 IS NOT NULL AND ((%1)::%2)::%3 IS DISTINCT FROM %1").arg(column, to, from);
        const Probe example = checks.probe(QStringLiteral("SELECT %1::text, ((%1)::%2)::text FROM %3 WHERE %4 LIMIT 1")
                                               .arg(column, to, table, changes));
        // If no example can be read, no loss warning is given. If the count fails, the warning
        // still goes out, saying "some values change".
        if (!example.ok)
            return;
        const auto n = checks.count(table, changes);
        checks.warn(WarningLevel::Loss, QStringLiteral("%1: %2 when converted, for example %3 becomes %4.")
                                            .arg(what,
                                                 n ? rows(*n, QStringLiteral("value changes"), QStringLiteral("values change"))
                                                   : QStringLiteral("some values change"),
                                                 example.values.value(0).toString().left(kExampleLength),
                                                 example.values.value(1).toString().left(kExampleLength)));
    });
}

// Adds each draft column whose id the table lacks, then asks with one count of the current table
// whether rows already there would leave a new required field empty.
void Builder::addColumns(const Table& current, const Table& draft)
{
    QStringList required;  // new fields that the rows already there would leave empty
    for (const Column& c : draft.columns) {
        if (current.column(c.id))
            continue;
        // With NOT NULL, no AutoNumber and no default, a new field has no value to give the rows
        // already there.
        if (!c.nullable && !c.autoNumber && c.defaultValue.isEmpty())
            required.append(c.name);
        step(StepKind::AddColumn, QStringLiteral("Add the field %1 to %2").arg(c.name, label(draft)),
             QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(qualified(draft.schema, draft.name), columnDef(draft, c)));
        describeNewColumn(draft, c);
    }
    if (required.isEmpty())
        return;
    // The rows are counted once, for all of them.
    const QString table = label(draft);
    whenCounted(qualified(current.schema, current.name), QStringLiteral("true"),
                [required, table](DataChecks& checks, std::optional<qint64> n) {
                    // An empty table, or one whose rows could not be counted, raises nothing.
                    // Otherwise each such field gets its own stop warning with the same row count.
                    if (!n || *n < 1)
                        return;
                    for (const QString& name : required)
                        checks.warn(WarningLevel::Stop,
                                    QStringLiteral("The new field %1 is required, but %2 already has %3 that would have nothing in it. "
                                                   "Give it a default value, or make it not required for now.")
                                        .arg(name, table, rows(*n, QStringLiteral("row"), QStringLiteral("rows"))));
                });
}

} // namespace quarn::model::planner
