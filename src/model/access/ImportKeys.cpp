/*
 * Splits an imported table design into a version without keys, created before the rows, and the
 * key statements run after the rows are loaded. withoutKeys clears the primary key and every
 * column's unique flag and drops the unique indexes. keySteps reads the same fields from the full
 * table and, for each key, pairs a readable description with its SQL and records the kind, table
 * and field names. leftOutNote turns a KeyStep and a database message into the note for a key that
 * could not be added. Keys and indexes name their columns by column "id".
 */
#include "model/access/ImportKeys.h"

#include "common/Db.h"

#include <QHash>
#include <QJsonArray>

namespace quarn::model {

namespace {

// Maps column ids to names and joins them, quoted for SQL or plain for the user; an id with no
// matching column gives an empty name.
QString names(const QJsonArray& ids, const QHash<QString, QString>& nameOf, const QString& separator, bool quoted)
{
    QStringList out;
    for (const QJsonValue& id : ids) {
        const QString name = nameOf.value(id.toString());
        out.append(quoted ? db::ident(name) : name);
    }
    return out.join(separator);
}

} // namespace

QJsonObject withoutKeys(const QJsonObject& table)
{
    QJsonObject out = table;
    // The key is set to an empty array rather than removed, so the field stays present in the
    // design.
    out.insert("primaryKey", QJsonArray());
    QJsonArray columns;
    for (const QJsonValue& value : table.value("columns").toArray()) {
        QJsonObject col = value.toObject();
        col.insert("unique", false);
        columns.append(col);
    }
    out.insert("columns", columns);
    QJsonArray indexes;
    // Non-unique indexes stay because they never reject rows.
    for (const QJsonValue& value : table.value("indexes").toArray())
        if (!value.toObject().value("unique").toBool())
            indexes.append(value);
    out.insert("indexes", indexes);
    return out;
}

QList<KeyStep> keySteps(const QString& schema, const QJsonObject& table)
{
    const QString label = table.value("name").toString();
    const QString qualified = db::ident(schema) + QLatin1Char('.') + db::ident(label);
    QHash<QString, QString> nameOf;
    // Lookup from column id to column name, shared by the primary key and the index steps.
    for (const QJsonValue& value : table.value("columns").toArray())
        nameOf.insert(value.toObject().value("id").toString(), value.toObject().value("name").toString());

    // Steps come in a fixed order: the primary key, then unique columns in column order, then
    // unique indexes in index order.
    QList<KeyStep> steps;
    const QJsonArray key = table.value("primaryKey").toArray();
    if (!key.isEmpty()) {
        // Two key ids for Category and Name give "Category + Name" for the user, and the two
        // quoted names joined by ", " in the SQL.
        const QString fields = names(key, nameOf, QStringLiteral(" + "), false);
        steps.append({{QStringLiteral("%1 becomes the primary key of %2").arg(fields, label),
                       QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (%2)").arg(qualified, names(key, nameOf, QStringLiteral(", "), true))},
                      KeyStep::PrimaryKey, label, fields});
    }
    for (const QJsonValue& value : table.value("columns").toArray()) {
        const QJsonObject col = value.toObject();
        if (!col.value("unique").toBool())
            continue;
        const QString name = col.value("name").toString();
        steps.append({{QStringLiteral("%1 in %2 allows no duplicates").arg(name, label),
                       QStringLiteral("ALTER TABLE %1 ADD UNIQUE (%2)").arg(qualified, db::ident(name))},
                      KeyStep::UniqueField, label, name});
    }
    for (const QJsonValue& value : table.value("indexes").toArray()) {
        const QJsonObject index = value.toObject();
        if (!index.value("unique").toBool())
            continue;
        const QJsonArray cols = index.value("columns").toArray();
        const QString name = index.value("name").toString();
        const QString fields = names(cols, nameOf, QStringLiteral(" + "), false);
        // The index name carries its own trailing space, so an unnamed index gives "CREATE UNIQUE
        // INDEX ON schema.table (...)" and PostgreSQL chooses the name.
        steps.append({{QStringLiteral("Index %1 on %2 (no duplicates)").arg(fields, label),
                       QStringLiteral("CREATE UNIQUE INDEX %1ON %2 (%3)")
                           .arg(name.isEmpty() ? QString() : db::ident(name) + QLatin1Char(' '), qualified,
                                names(cols, nameOf, QStringLiteral(", "), true))},
                      KeyStep::UniqueIndex, label, fields});
    }
    return steps;
}

QString leftOutNote(const KeyStep& key, const QString& reason)
{
    // UniqueIndex breaks out to the return below, so every kind yields a note.
    switch (key.kind) {
    case KeyStep::PrimaryKey:
        return QStringLiteral("The primary key of %1 was left out: the file's rows break it (%2).").arg(key.table, reason);
    case KeyStep::UniqueField:
        return QStringLiteral("The no-duplicates rule of %1 in %2 was left out: the file's rows break it (%3).")
            .arg(key.fields, key.table, reason);
    case KeyStep::UniqueIndex:
        break;
    }
    return QStringLiteral("The no-duplicates index on %1 of %2 was left out: the file's rows break it (%3).")
        .arg(key.fields, key.table, reason);
}

} // namespace quarn::model
