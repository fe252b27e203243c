/*
 * Checks a draft design against the tables and relationships read from the database and the
 * looked-up catalog, reporting the first problem through fail() and returning false. validate()
 * walks each draft table (its id, name, schema, columns, primary key, defaults, validation rules,
 * calculations and indexes) and then each relationship, pairing draft objects with current ones by
 * id; an id beginning with "new" marks an object the database does not have yet. Expressions are
 * put through singleExpression only when they are new or differ from what the database holds, so
 * text the database printed itself passes as it is. prepareDraft() resolves each new or changed
 * type through the catalog and settles each column's nullability, writing to a table's column list
 * only when a column really changes.
 */
#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quarn::model::planner {

namespace {

// Joins schema and name in the duplicate-table key, so schema "a.b" with table "c" and schema "a"
// with table "b.c" give different keys, where joining with a dot would not.
constexpr QChar kUnitSeparator = QChar(0x1f);

// Added after messages about objects that have left the database since it was read; the leading
// space follows the full stop of the sentence before it.
const QString kReload = QStringLiteral(" Reload to see it as it is now.");

// A name as the database prints it in a definition: quoted unless it needs no quotes.
QString printedName(const QString& name)
{
    // Lowercase letters, digits, underscore and dollar, not starting with a digit or dollar; a
    // name such as "Orders" or "my table" fails this and goes through db::ident.
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_$]*$"));
    return plain.match(name).hasMatch() ? name : db::ident(name);
}

bool indexDefinition(const QString& text)
{
    // Text must start with CREATE INDEX or CREATE UNIQUE INDEX, and singleExpression rejects
    // semicolons, comments and unbalanced parentheses, which keeps it to one statement.
    static const QRegularExpression head(QStringLiteral("^CREATE (UNIQUE )?INDEX "));
    return head.match(text).hasMatch() && singleExpression(text);
}

// A definition the database printed for an index of `table`: one CREATE INDEX statement on it.
bool createsIndex(const QString& definition, const Table& table)
{
    // The schema and table name are printed as printedName gives them, so the text must name this
    // very table, not merely contain its name somewhere.
    const QString on = QStringLiteral(" ON %1.%2 USING ").arg(printedName(table.schema), printedName(table.name));
    return indexDefinition(definition) && definition.contains(on);
}

} // namespace

// Tests run in order (empty, surrounding white space, byte length, NUL) and only the first failure
// is reported, prefixed with `what` where the message uses it.
bool Builder::validName(const QString& name, const QString& what)
{
    if (name.isEmpty()) {
        fail(what + QStringLiteral(" needs a name."));
        return false;
    }
    if (name.trimmed() != name) {
        fail(QStringLiteral("The name “%1” starts or ends with a space.").arg(name));
        return false;
    }
    // No UTF-16 unit takes more than three bytes in UTF-8: short names need no counting.
    if (name.size() * 3 > pg::kMaxNameBytes && name.toUtf8().size() > pg::kMaxNameBytes) {
        fail(QStringLiteral("The name “%1” is too long: PostgreSQL allows 63 bytes.").arg(name));
        return false;
    }
    if (name.contains(QChar(0))) {
        fail(what + QStringLiteral(" has a name PostgreSQL cannot store."));
        return false;
    }
    return true;
}

// Stops at the first failure; later tables and all relationships are not looked at once one check
// fails.
bool Builder::validate()
{
    // Both sets cover the whole draft: ids catch the same table listed twice, names catch two
    // tables with the same schema and name.
    QSet<QString> tableIds;
    QSet<QString> tableNames;
    for (const Table& t : m_draft.tables) {
        const Table* cur = m_cur.table(t.id);
        const QString name = label(t);
        if (tableIds.contains(t.id)) {
            fail(QStringLiteral("The design names a table twice."));
            return false;
        }
        tableIds.insert(t.id);
        // A table id not beginning with "new" must match a table read from the database; otherwise
        // it was dropped since then.
        if (!isNew(t.id) && !cur) {
            fail(QStringLiteral("The table %1 is no longer in the database.").arg(t.name) + kReload);
            return false;
        }
        if (!validName(t.name, QStringLiteral("A table")))
            return false;
        if (cur && cur->schema != t.schema) {
            fail(QStringLiteral("Moving a table to another schema is not supported yet."));
            return false;
        }
        // A schema that does not exist yet is created with the first table in it.
        if (!cur && !m_catalog.schemas.contains(t.schema) && !validName(t.schema, QStringLiteral("A schema")))
            return false;
        const QString key = t.schema + kUnitSeparator + t.name;
        if (tableNames.contains(key)) {
            fail(QStringLiteral("Two tables are called %1.").arg(name));
            return false;
        }
        tableNames.insert(key);
        if (t.columns.isEmpty()) {
            fail(QStringLiteral("The table %1 needs at least one field.").arg(name));
            return false;
        }

        // The columns of a table as the database has them have ids and names of their own.
        const bool asRead = cur && t.columns.constData() == cur->columns.constData();
        // Shared label for every field-name message of this table.
        const QString field = QStringLiteral("A field in %1").arg(name);
        QSet<QString> colIds;
        QSet<QString> colNames;
        for (const Column& c : t.columns) {
            const Column* was = cur ? cur->column(c.id) : nullptr;
            // For a list shared with the database's, the duplicate sets are skipped; the
            // existence, name and generated-type checks still run on each column.
            if (!asRead && colIds.contains(c.id)) {
                fail(QStringLiteral("The design names a field twice."));
                return false;
            }
            if (!asRead)
                colIds.insert(c.id);
            // With no current table, cur is null and so is was, so every column of a new table
            // must carry a new id.
            if (!isNew(c.id) && !was) {
                fail(QStringLiteral("The field %1 is no longer in %2. Reload to see the database as it is now.")
                         .arg(c.name, name));
                return false;
            }
            if (!validName(c.name, field))
                return false;
            if (!asRead && colNames.contains(c.name)) {
                fail(QStringLiteral("%1 has two fields called %2.").arg(name, c.name));
                return false;
            }
            if (!asRead)
                colNames.insert(c.name);
            // Only a column the database already calculates is held to its type; a new calculated
            // column is checked further below.
            if (was && was->generated && was->type != c.type) {
                fail(QStringLiteral("%1 in %2 is calculated by PostgreSQL; its type cannot be changed here.")
                         .arg(c.name, name));
                return false;
            }
        }

        // Primary key entries are column ids of the draft table, so a key on a field being deleted
        // fails here.
        for (const QString& id : t.primaryKey) {
            if (!t.column(id)) {
                fail(QStringLiteral("The primary key of %1 names a field that is not there.").arg(name));
                return false;
            }
        }

        for (const Column& c : t.columns) {
            const Column* was = cur ? cur->column(c.id) : nullptr;
            // A default that equals what the database holds passes untested, even if it would not
            // pass singleExpression.
            if (!c.defaultValue.isEmpty() && (!was || was->defaultValue != c.defaultValue) && !singleExpression(c.defaultValue)) {
                fail(QStringLiteral("The default value of %1 in %2 is not a single value or expression.")
                         .arg(c.name, name));
                return false;
            }
            // Same rule as defaults: only a new or changed column check expression is tested.
            if (!c.check.expression.isEmpty() && (!was || was->check.expression != c.check.expression)
                && !singleExpression(c.check.expression)) {
                fail(QStringLiteral("The validation rule of %1 in %2 is not a single expression.").arg(c.name, name));
                return false;
            }
            // Only a creation script writes a calculation out, as it was read from a design.
            if (m_script && c.generated && (c.generated->trimmed().isEmpty() || !singleExpression(*c.generated))) {
                fail(QStringLiteral("The calculation of %1 in %2 is not a single expression.").arg(c.name, name));
                return false;
            }
        }

        for (const Rule& r : t.checks) {
            // A changed expression of an existing rule goes into SQL just like a new one, so
            // it is held to the same test.
            const Rule* was = isNew(r.id) || !cur ? nullptr : cur->rule(r.id);
            // An empty expression fails even for an unchanged rule; a non-new rule id the database
            // lacks gives a null `was`, is tested as changed here, and is reported missing just
            // after.
            if (r.expression.isEmpty() || ((!was || was->expression != r.expression) && !singleExpression(r.expression))) {
                fail(QStringLiteral("A validation rule of %1 is empty or not a single expression.").arg(name));
                return false;
            }
            if (!isNew(r.id) && !was) {
                fail(QStringLiteral("A validation rule of %1 is no longer in the database.").arg(name) + kReload);
                return false;
            }
            // An empty rule name skips validName.
            if (!r.name.isEmpty() && !validName(r.name, QStringLiteral("A validation rule")))
                return false;
        }

        for (const Index& x : t.indexes) {
            // Unchanged indexes (sameIndex with the current one) skip the field and option tests
            // below, so only new or edited indexes are held to them.
            const Index* was = isNew(x.id) || !cur ? nullptr : cur->index(x.id);
            if (!was || !sameIndex(*was, x)) {
                // Both key and included columns must still be fields of the draft table.
                for (const QString& id : x.columns + x.include) {
                    if (!t.column(id)) {
                        fail(QStringLiteral("An index of %1 uses a field that is being deleted.").arg(name));
                        return false;
                    }
                }
                // An index with no fields passes only in a creation script with a definition, or
                // when its definition is a CREATE INDEX on this table.
                if (x.columns.isEmpty() && !(m_script && !x.definition.isEmpty()) && !createsIndex(x.definition, t)) {
                    fail(QStringLiteral("A new index of %1 needs at least one field.").arg(name));
                    return false;
                }
                // Options line up with key columns, so there can be no more options than columns,
                // and each must pass indexOptionShaped.
                if (x.options.size() > x.columns.size()
                    || !std::all_of(x.options.cbegin(), x.options.cend(), indexOptionShaped)) {
                    fail(QStringLiteral("An index of %1 has column options PostgreSQL does not know.").arg(name));
                    return false;
                }
                // A creation script writes such an index as its definition, word for word.
                if (x.columns.isEmpty() && !indexDefinition(x.definition)) {
                    fail(QStringLiteral("An index of %1 is not a single index definition.").arg(name));
                    return false;
                }
            }
            if (!x.name.isEmpty() && !validName(x.name, QStringLiteral("An index")))
                return false;
            // Runs for unchanged indexes too, since the block above is skipped for them.
            if (!isNew(x.id) && !(cur && cur->index(x.id))) {
                fail(QStringLiteral("An index of %1 is no longer in the database.").arg(name) + kReload);
                return false;
            }
        }
    }

    // Relationship ids must be unique within the draft and, unless new, still in the database.
    QSet<QString> relIds;
    for (const Relationship& r : m_draft.relationships) {
        if (relIds.contains(r.id)) {
            fail(QStringLiteral("The design names a relationship twice."));
            return false;
        }
        relIds.insert(r.id);
        if (!isNew(r.id) && !m_cur.rel(r.id)) {
            fail(QStringLiteral("A relationship is no longer in the database.") + kReload);
            return false;
        }
        // Ends are looked up in the draft, so a table removed from the draft counts as being
        // deleted.
        const Table* from = m_draft.table(r.from.table);
        const Table* to = m_draft.table(r.to.table);
        if (!from || !to) {
            fail(QStringLiteral("A relationship points at a table that is being deleted."));
            return false;
        }
        // "one" is the referenced table and "many" the referencing one, matching the wording of
        // the messages.
        const QString one = label(*to);
        const QString many = label(*from);
        // Both sides need at least one field and the same count, since fields are paired by
        // position.
        if (r.from.columns.isEmpty() || r.from.columns.size() != r.to.columns.size()) {
            fail(QStringLiteral("The relationship between %1 and %2 needs matching fields on both sides.").arg(one, many));
            return false;
        }
        for (int i = 0; i < r.from.columns.size(); ++i) {
            if (!from->column(r.from.columns.at(i)) || !to->column(r.to.columns.at(i))) {
                fail(QStringLiteral("The relationship between %1 and %2 uses a field that is being deleted.")
                         .arg(one, many));
                return false;
            }
        }
        // sameIds compares as sets, so the referenced fields may list the key's fields in any
        // order.
        const bool toKey = sameIds(r.to.columns, to->primaryKey);
        // The column lookup cannot be null here: every referenced field was found just above.
        bool toUnique = r.to.columns.size() == 1 && to->column(r.to.columns.first())->unique;
        if (to->uniques)
            for (const Unique& u : *to->uniques)
                toUnique = toUnique || sameIds(u.columns, r.to.columns);
        if (!toKey && !toUnique) {
            fail(QStringLiteral("The relationship between %1 and %2 must point at the primary key of %1, "
                                "or at a field of %1 with no duplicates.")
                     .arg(one, many));
            return false;
        }
        // An action word unknown to actionSql gives an empty string and fails the relationship.
        if (actionSql(action(r.onUpdate)).isEmpty() || actionSql(action(r.onDelete)).isEmpty()) {
            fail(QStringLiteral("Unknown rule in the relationship between %1 and %2.").arg(one, many));
            return false;
        }
        if (!r.name.isEmpty() && !validName(r.name, QStringLiteral("A relationship")))
            return false;
    }
    return true;
}

// Writes resolved types and nullability back into the draft; fails on a type the catalog does not
// know or an AutoNumber on a non-whole-number type.
bool Builder::prepareDraft()
{
    // Compared against the resolved type, so input the catalog maps to one of these names passes.
    static const QStringList wholeNumbers = {
        QStringLiteral("integer"), QStringLiteral("bigint"), QStringLiteral("smallint")};
    for (Table& t : m_draft.tables) {
        const Table* cur = m_cur.table(t.id);
        // Most columns stay as they are, and their list is still shared with the table
        // read from the database: it is copied only when a column changes here.
        for (qsizetype i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns.at(i);
            const Column* was = cur ? cur->column(c.id) : nullptr;
            QString type = c.type;
            // An unchanged type is left as the database printed it, even where that text
            // would not pass as a type of its own.
            if (!was || was->type != c.type) {
                // The catalog maps the entered type text to its canonical form; an unknown text
                // maps to an empty string.
                type = m_catalog.types.value(c.type);
                if (type.isEmpty()) {
                    fail(QStringLiteral("%1 in %2: “%3” is not a PostgreSQL type.").arg(c.name, label(t), c.type));
                    return false;
                }
            }
            // Checked only when AutoNumber is newly turned on; a column the database already has
            // as one keeps its type unchecked.
            if (c.autoNumber && (!was || !was->autoNumber) && !wholeNumbers.contains(type)) {
                fail(QStringLiteral("%1 in %2: an AutoNumber is a whole number (integer or bigint).").arg(c.name, label(t)));
                return false;
            }
            // An AutoNumber is required, but one the database has already keeps what it is: a
            // sequence default on a column that allows blanks would be planned forever.
            const bool allowsBlanks = c.autoNumber ? was && was->autoNumber && was->nullable : c.nullable;
            // A primary key field is never nullable. Example: a new AutoNumber gives allowsBlanks
            // false, so it is required; an existing nullable AutoNumber stays nullable unless it
            // is in the key.
            const bool nullable = allowsBlanks && !t.primaryKey.contains(c.id);
            // Comparing first avoids the non-const index, which would detach a list still shared
            // with the database's table; `c` is not read after the write.
            if (type != c.type || nullable != c.nullable) {
                Column& changed = t.columns[i];
                changed.type = type;
                changed.nullable = nullable;
            }
        }
    }
    // Reached only when every column of every table passed.
    return true;
}

} // namespace quarn::model::planner
