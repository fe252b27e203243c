#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSet>

// Whole tables: deleting those the draft no longer has, and renaming those it renames
// together with PostgreSQL's default names of their primary keys.
namespace quarn::model::planner {

using db::ident;

namespace {

// Tables and indexes share one namespace per schema, so every name is keyed by its schema.
QString inSchema(const QString& schema, const QString& name)
{
    return schema + QChar(0x1f) + name;
}

QString defaultKeyName(const QString& table)
{
    return table + QStringLiteral("_pkey");
}

struct Rename {
    const Table* was;
    const Table* now;
    QString newKey;  // the key's new name, empty when the key keeps its name
};

} // namespace

QString Builder::temporaryName()
{
    return QStringLiteral("quarn_rename_%1").arg(m_temp++);
}

void Builder::dropTables()
{
    for (const Table& t : m_cur.tables) {
        if (m_draft.table(t.id))
            continue;
        const QString name = qualified(t.schema, t.name);
        const QString table = label(t);
        whenCounted(name, QStringLiteral("true"), [table](DataChecks& checks, std::optional<qint64> n) {
            if (!n)
                checks.warn(WarningLevel::Loss,
                            QStringLiteral("Deleting the table %1 deletes all of its rows (there were too many to count quickly).").arg(table));
            else if (*n > 0)
                checks.warn(WarningLevel::Loss, QStringLiteral("Deleting the table %1 deletes its %2.")
                                                    .arg(table, rows(*n, QStringLiteral("row"), QStringLiteral("rows"))));
        });
        step(StepKind::DropTable, QStringLiteral("Delete the table %1").arg(label(t)), QStringLiteral("DROP TABLE %1").arg(name));
    }
}

void Builder::renameTables()
{
    QList<Rename> renames;
    for (const Table& t : m_draft.tables) {
        const Table* was = m_cur.table(t.id);
        if (!was || was->name == t.name)
            continue;
        // Only a key named as PostgreSQL names it follows the table; a longer name than
        // PostgreSQL keeps would be cut, so such a key keeps its old name.
        const QString newKey = defaultKeyName(t.name);
        const bool follows = was->primaryKeyName == defaultKeyName(was->name) && newKey.toUtf8().size() <= pg::kMaxNameBytes;
        renames.append({was, &t, follows ? newKey : QString()});
    }
    if (renames.isEmpty())
        return;

    // A new name that a kept table still holds (a swap or a chain) would collide, so every
    // renamed table steps aside to a temporary name first.
    QSet<QString> tablesInUse;
    for (const Table& t : m_cur.tables)
        if (m_draft.table(t.id))
            tablesInUse.insert(inSchema(t.schema, t.name));
    bool swapped = false;
    for (const Rename& r : renames)
        swapped = swapped || tablesInUse.contains(inSchema(r.now->schema, r.now->name));
    QHash<const Table*, QString> nameNow;
    for (const Rename& r : renames)
        nameNow.insert(r.was, r.was->name);
    if (swapped) {
        for (const Rename& r : renames) {
            const QString temporary = temporaryName();
            step(StepKind::RenameTable, QStringLiteral("Rename the table %1 to a temporary name first (names are being swapped)").arg(label(*r.was)),
                 QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(qualified(r.was->schema, r.was->name), ident(temporary)));
            nameNow[r.was] = temporary;
        }
    }

    // Key names are index names, which share the schema's namespace with every table and
    // index. A key name held by something that stays (another key that keeps its name, a
    // unique constraint, an index, a table) is not taken: the key keeps its old name. A
    // name held by a key that is renamed too (the keys of swapped tables) is freed through
    // temporary names, as the tables are, since the old key still holds it at that point.
    QSet<QString> held;
    QSet<QString> renamedKeys;
    for (const Rename& r : renames)
        if (!r.newKey.isEmpty())
            renamedKeys.insert(r.was->id);
    for (const Table& t : m_cur.tables) {
        if (!m_draft.table(t.id))
            continue;
        if (!renamedKeys.contains(t.id))
            held.insert(inSchema(t.schema, t.primaryKeyName));
        for (const Column& c : t.columns) {
            held.insert(inSchema(t.schema, c.uniqueName));
            held.insert(inSchema(t.schema, c.indexName));
        }
        for (const Index& x : t.indexes)
            held.insert(inSchema(t.schema, x.name));
    }
    for (const Table& t : m_draft.tables)
        held.insert(inSchema(t.schema, t.name));
    // A key that keeps its old name holds that name in turn.
    for (bool changed = true; changed;) {
        changed = false;
        for (Rename& r : renames) {
            if (r.newKey.isEmpty() || !held.contains(inSchema(r.now->schema, r.newKey)))
                continue;
            r.newKey.clear();
            held.insert(inSchema(r.was->schema, r.was->primaryKeyName));
            changed = true;
        }
    }
    QSet<QString> oldKeys;
    for (const Rename& r : renames)
        if (!r.newKey.isEmpty())
            oldKeys.insert(inSchema(r.was->schema, r.was->primaryKeyName));
    bool keysSwapped = false;
    for (const Rename& r : renames)
        keysSwapped = keysSwapped || (!r.newKey.isEmpty() && oldKeys.contains(inSchema(r.now->schema, r.newKey)));

    QHash<const Table*, QString> keyNow;
    for (const Rename& r : renames) {
        const QString table = qualified(r.now->schema, r.now->name);
        step(StepKind::RenameTable, QStringLiteral("Rename the table %1 to %2").arg(label(*r.was), label(*r.now)),
             QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(qualified(r.was->schema, nameNow.value(r.was)), ident(r.now->name)));
        if (r.newKey.isEmpty())
            continue;
        m_pkName.insert(r.now->id, r.newKey);
        if (keysSwapped) {
            keyNow.insert(r.was, temporaryName());
            step(StepKind::Change, QStringLiteral("Rename its primary key to a temporary name first (names are being swapped)"),
                 QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3").arg(table, ident(r.was->primaryKeyName), ident(keyNow.value(r.was))));
        } else {
            step(StepKind::Change, QStringLiteral("Rename its primary key to match"),
                 QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3").arg(table, ident(r.was->primaryKeyName), ident(r.newKey)));
        }
    }
    for (const Rename& r : renames)
        if (keyNow.contains(r.was))
            step(StepKind::Change, QStringLiteral("Rename the primary key of %1 to match").arg(label(*r.now)),
                 QStringLiteral("ALTER TABLE %1 RENAME CONSTRAINT %2 TO %3")
                     .arg(qualified(r.now->schema, r.now->name), ident(keyNow.value(r.was)), ident(r.newKey)));
}

} // namespace quarn::model::planner
