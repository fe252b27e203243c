/*
 * Builds a design document from an Access file by running mdbtools. Three mdb-schema listings are
 * read in order, all into one Tables collection keyed by Access name: the "access" listing creates
 * tables and fields, the "mysql" listing adds autonumbers, keys and indexes, and the "oracle"
 * listing adds descriptions. buildTables turns that collection into table objects with generated
 * ids. countRows adds row counts from mdb-count. readRelationships then maps the rows of
 * MSysRelationships onto the ids that were emitted. Only the first listing is required.
 */
#include "model/access/AccessCsv.h"
#include "model/access/AccessImport.h"
#include "model/access/AccessNames.h"
#include "model/access/AccessTypes.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <map>

namespace quarn::model {

namespace {

// Timeouts in milliseconds: five minutes for a schema listing, one minute for a count or the
// relationship export.
constexpr int kListingMs = 300000;
constexpr int kQuickMs = 60000;

// What this reader recognises in the three listings of mdb-schema; other lines are ignored.
const QRegularExpression kCreate(QStringLiteral("^CREATE TABLE \\[(.*)\\]\\s*$"));
// Captures the bracketed name, the type text, an optional NOT NULL (group 3) and the DEFAULT text
// (group 5). For "[Price] Currency NOT NULL DEFAULT 0,", the lazy type stops at "Currency", group
// 3 is set and group 5 is "0".
const QRegularExpression kColumn(
    QStringLiteral("^\\s*\\[(.*?)\\]\\s+(.+?)(\\s+NOT NULL)?(\\s+DEFAULT\\s+(.*?))?\\s*,?\\s*$"));
const QRegularExpression kMyTable(QStringLiteral("^CREATE TABLE `(.*)`\\s*$"));
const QRegularExpression kMyAuto(QStringLiteral("^\\s*`(.*?)`\\s+.*auto_increment"));
// Captures the table, the kind of key or index, an optional backticked index name, and the
// backticked column list inside the parentheses.
const QRegularExpression kMyAlter(QStringLiteral(
    "^ALTER TABLE `(.*?)` ADD (PRIMARY KEY|UNIQUE INDEX|UNIQUE|INDEX)\\s*(`[^`]*`\\s*)?\\((.*)\\);"));
// A literal may hold doubled single quotes; unescape turns them back into single ones.
const QRegularExpression kColComment(
    QStringLiteral("^COMMENT ON COLUMN \"(.*?)\"\\.\"(.*?)\" IS '((?:[^']|'')*)';"));
const QRegularExpression kTableComment(QStringLiteral("^COMMENT ON TABLE \"(.*?)\" IS '((?:[^']|'')*)';"));

// The Access name is kept beside the JSON because the JSON name may have been shortened, while the
// other listings and MSysRelationships use the Access name.
struct ColInfo {
    QJsonObject json;
    QString accessName;
};

struct Index {
    QStringList fields;
    bool unique = false;
};

// `indexed` holds single-field, non-unique indexes. `multi` holds every other index, including
// single-field unique ones, which buildTables turns into a column flag.
struct TableInfo {
    QString accessName;
    QString name;
    QList<ColInfo> cols;
    QStringList pk;
    QStringList indexed;
    QList<Index> multi;
    QString comment;
};

// The tables of the file in listing order, and where each Access name sits in that list.
struct Tables {
    QList<TableInfo> list;
    QHash<QString, int> index;

    // The pointer points into `list`, so it stays valid only until the next append. readKeys and
    // readComments never append.
    TableInfo* find(const QString& accessName)
    {
        const auto it = index.constFind(accessName);
        return it == index.cend() ? nullptr : &list[*it];
    }
};

struct Relationship {
    bool enforced = false;
    QString child;
    QString parent;
    QString onUpdate;
    QString onDelete;
    // The std::map keeps the pairs sorted by icolumn, so the columns come out in Access's column
    // order whatever the row order.
    std::map<int, std::pair<QString, QString>> pairs; // icolumn -> (child field, parent field)
};

// The unit separator 0x1f keeps table and field apart in the key, so a split at a different place
// cannot give the same key.
QString colKey(const QString& table, const QString& field)
{
    return table + QChar(0x1f) + field;
}

QString unescape(QString text)
{
    return text.replace(QStringLiteral("''"), QStringLiteral("'"));
}

QStringList lines(const QByteArray& listing)
{
    return QString::fromUtf8(listing).split(QLatin1Char('\n'));
}

QByteArray schemaListing(const AccessTools& tools, const QString& file, const QStringList& options,
                         const QString& backend, QString* error)
{
    return run(tools, QStringLiteral("mdb-schema"), toolArgs(options, {file, backend}), error, kListingMs);
}

// Tables and fields, from the "access" listing.
void readFields(const QByteArray& listing, Tables& tables, QStringList* notes)
{
    // One counter runs across all tables, so every column id is unique in the document. It only
    // counts fields that are kept.
    int columnNumber = 0;
    TableInfo* current = nullptr;
    for (const QString& line : lines(listing)) {
        if (const auto m = kCreate.match(line); m.hasMatch()) {
            current = nullptr;
            const QString accessName = m.captured(1);
            // `current` stays null, so the field lines of a skipped table fall through without a
            // table to join.
            if (accessName.startsWith(QLatin1String("MSys")))
                continue; // a system table: its fields are skipped with it
            if (accessName.startsWith(QLatin1Char('-'))) {
                if (notes)
                    notes->append(QStringLiteral("The table %1 was left out: mdbtools cannot read a table whose name "
                                                 "begins with a dash.")
                                      .arg(accessName));
                continue;
            }
            tables.index.insert(accessName, tables.list.size());
            tables.list.append(TableInfo{accessName, fitName(accessName, notes, QStringLiteral("table")), {}, {}, {}, {}, {}});
            // Taken just after the append. It is reset at the next CREATE line, before anything
            // else is appended.
            current = &tables.list.last();
            continue;
        }
        // A line beginning with ")" closes the table, so stray matching lines after it attach to
        // nothing.
        if (line.startsWith(QLatin1Char(')'))) {
            current = nullptr;
            continue;
        }
        const auto m = kColumn.match(line);
        if (!m.hasMatch() || !current)
            continue;

        const QString accessName = m.captured(1);
        QString typeText;
        // mapType gives no value for a type without a mapping. In that case `typeText` still
        // carries the Access type for the note.
        const std::optional<Mapped> mapped = mapType(m.captured(2).trimmed(), &typeText);
        const QString name = fitName(accessName, notes, QStringLiteral("field"));
        if (!mapped) {
            if (notes)
                notes->append(QStringLiteral("%1 in %2 is an Access “%3” field, which has no PostgreSQL equivalent here; it was left out.")
                                  .arg(accessName, current->accessName, typeText));
            continue;
        }
        const bool yesNo = mapped->type == QLatin1String("boolean");
        // Ids run "new-c1", "new-c2", and so on. A Yes/No field is never nullable; any other field
        // is nullable unless NOT NULL was captured.
        QJsonObject col{{"id", QStringLiteral("new-c%1").arg(++columnNumber)},
                        {"name", name},
                        {"type", mapped->type},
                        {"accessType", mapped->access},
                        {"nullable", !yesNo && !m.hasCaptured(3)},
                        {"comment", QString()}};
        const QString defaultText = m.captured(5);
        if (!defaultText.isEmpty()) {
            // An empty expression from mapDefault means there is no equivalent, so the default is
            // dropped with a note.
            const QString expression = mapDefault(defaultText, mapped->type);
            if (!expression.isEmpty())
                col.insert("default", expression);
            else if (notes)
                notes->append(QStringLiteral("The default value of %1 in %2 (%3) has no PostgreSQL equivalent; it was left out.")
                                  .arg(accessName, current->accessName, defaultText));
        }
        // Access has no null Yes/No value; an unset one is No.
        if (yesNo && !col.contains("default"))
            col.insert("default", QStringLiteral("false"));
        current->cols.append(ColInfo{col, accessName});
    }
}

// Autonumbers, keys and indexes, from the "mysql" listing.
void readKeys(const QByteArray& listing, Tables& tables)
{
    QString currentName;
    for (const QString& line : lines(listing)) {
        if (const auto m = kMyTable.match(line); m.hasMatch()) {
            currentName = m.captured(1);
            continue;
        }
        if (const auto m = kMyAuto.match(line); m.hasMatch()) {
            // A table that was skipped while reading fields is not found here, so its autonumber
            // line is ignored.
            if (TableInfo* table = tables.find(currentName)) {
                for (ColInfo& col : table->cols) {
                    if (col.accessName != m.captured(1))
                        continue;
                    // An autonumber is forced to be required, whatever the field listing said.
                    col.json.insert("autoNumber", true);
                    col.json.insert("accessType", QStringLiteral("AutoNumber"));
                    col.json.insert("nullable", false);
                }
            }
            continue;
        }
        const auto m = kMyAlter.match(line);
        // Lines that do not match, or that name a table this reader does not hold, are ignored.
        TableInfo* table = m.hasMatch() ? tables.find(m.captured(1)) : nullptr;
        if (!table)
            continue;
        const QString kind = m.captured(2);
        // For example, "ALTER TABLE `Orders` ADD INDEX `ix` (`CustomerID`, `OrderDate`);" gives
        // two fields, so the index goes to `multi`. One non-unique field would go to `indexed`
        // instead.
        const QStringList fields = splitNames(m.captured(4), QLatin1Char('`'), QLatin1Char('`'));
        const bool unique = kind.startsWith(QLatin1String("UNIQUE"));
        // A later PRIMARY KEY line for the same table replaces an earlier one.
        if (kind == QLatin1String("PRIMARY KEY"))
            table->pk = fields;
        else if (fields.size() == 1 && !unique)
            table->indexed.append(fields.first());
        else
            table->multi.append(Index{fields, unique});
    }
}

// Table and field descriptions, from the "oracle" listing.
void readComments(const QByteArray& listing, Tables& tables)
{
    for (const QString& line : lines(listing)) {
        if (const auto m = kColComment.match(line); m.hasMatch()) {
            // Comments are matched by Access names, so a comment for a field left out finds no
            // column and is dropped.
            if (TableInfo* table = tables.find(m.captured(1))) {
                for (ColInfo& col : table->cols) {
                    if (col.accessName == m.captured(2))
                        col.json.insert("comment", unescape(m.captured(3)));
                }
            }
        } else if (const auto t = kTableComment.match(line); t.hasMatch()) {
            if (TableInfo* table = tables.find(t.captured(1)))
                table->comment = unescape(t.captured(2));
        }
    }
}

// The table objects of the document. Fills `tableIds` (Access name -> id of an emitted
// table) and `colIds` (colKey -> column id).
QJsonArray buildTables(const Tables& tables, const QString& schema, QHash<QString, QString>& tableIds,
                       QHash<QString, QString>& colIds, QStringList* notes)
{
    QJsonArray out;
    int number = 0;
    for (const TableInfo& info : tables.list) {
        // Ids keep the listing position. The third listed table is "new-t3" even when the second
        // was left out.
        ++number; // a table that is left out still uses up its number
        QHash<QString, QString> ids;
        QJsonArray columns;
        const bool singleKey = info.pk.size() == 1;
        for (const ColInfo& col : info.cols) {
            QJsonObject json = col.json;
            // A lone primary-key field is not flagged as indexed, because the key has an index
            // already.
            if (info.indexed.contains(col.accessName) && !(singleKey && info.pk.first() == col.accessName))
                json.insert("indexed", true);
            const QString id = json.value("id").toString();
            ids.insert(col.accessName, id);
            colIds.insert(colKey(info.accessName, col.accessName), id);
            columns.append(json);
        }
        if (columns.isEmpty()) {
            if (notes)
                notes->append(QStringLiteral("The table %1 has no fields that can be carried over; it was left out.")
                                  .arg(info.accessName));
            continue;
        }

        QJsonArray primaryKey;
        // Key fields that were left out are dropped silently, so the key can be smaller than in
        // Access.
        for (const QString& field : info.pk) {
            if (ids.contains(field))
                primaryKey.append(ids.value(field));
        }

        QJsonArray indexes;
        int indexNumber = 0;
        for (const Index& index : info.multi) {
            QJsonArray kept;
            for (const QString& field : index.fields) {
                if (ids.contains(field))
                    kept.append(ids.value(field));
            }
            // An index is dropped when any of its fields was left out.
            if (kept.size() != index.fields.size())
                continue;
            // A single-field unique index becomes the column's "unique" flag instead of an index
            // object.
            if (kept.size() == 1 && index.unique) {
                for (QJsonValueRef value : columns) {
                    QJsonObject json = value.toObject();
                    if (json.value("id") == kept.first()) {
                        json.insert("unique", true);
                        value = json;
                    }
                }
                continue;
            }
            // Fields are compared by Access name and in order, so the same fields in a different
            // order still give an index.
            if (index.fields == info.pk)
                continue; // the key has its own index already
            // The id carries the table number and a per-table count, for example "new-i3-1".
            indexes.append(QJsonObject{{"id", QStringLiteral("new-i%1-%2").arg(number).arg(++indexNumber)},
                                       {"name", QString()},
                                       {"columns", kept},
                                       {"unique", index.unique}});
        }

        const QString id = QStringLiteral("new-t%1").arg(number);
        tableIds.insert(info.accessName, id);
        out.append(QJsonObject{{"id", id},
                               {"schema", schema},
                               {"name", info.name},
                               {"accessName", info.accessName},
                               {"comment", info.comment},
                               {"columns", columns},
                               {"primaryKey", primaryKey},
                               {"indexes", indexes},
                               {"checks", QJsonArray()},
                               {"uniques", QJsonArray()}});
    }
    return out;
}

void countRows(const AccessTools& tools, const QString& file, QJsonArray& tables)
{
    // If mdb-count fails or prints something other than a number, the count is 0 and the error is
    // ignored.
    for (QJsonValueRef value : tables) {
        QJsonObject table = value.toObject();
        QString ignored;
        const QByteArray out = run(tools, QStringLiteral("mdb-count"),
                                   toolArgs({}, {file, table.value("accessName").toString()}), &ignored, kQuickMs);
        bool ok = false;
        const qint64 rows = out.trimmed().toLongLong(&ok);
        table.insert("rows", ok ? rows : 0);
        value = table;
    }
}

// Relationships from the file's MSysRelationships table, in the order their names first
// appear. Only tables of the "access" listing count.
QJsonArray readRelationships(const AccessTools& tools, const QString& file, const Tables& tables,
                             const QHash<QString, QString>& tableIds,
                             const QHash<QString, QString>& colIds, QStringList* notes)
{
    QString ignored;
    // If the export fails, the result is empty and there are no relationships, with no error.
    const QList<QList<Cell>> rows = parseCsv(QString::fromUtf8(
        run(tools, QStringLiteral("mdb-export"),
            toolArgs({QStringLiteral("-0"), QStringLiteral("\\N")}, {file, QStringLiteral("MSysRelationships")}),
            &ignored, kQuickMs)));
    if (rows.isEmpty())
        return {};
    QHash<QString, int> header;
    for (int i = 0; i < rows.first().size(); ++i)
        header.insert(rows.first().at(i).text, i);
    // Without szRelationship in the header, the export is not read as relationships.
    if (!header.contains(QStringLiteral("szRelationship")))
        return {};

    QStringList order;
    QHash<QString, Relationship> found;
    for (int r = 1; r < rows.size(); ++r) {
        const QList<Cell>& row = rows.at(r);
        // A missing column, or a row too short to reach it, gives an empty string, and toInt of
        // that gives 0.
        auto field = [&](const char* name) {
            const int at = header.value(QLatin1String(name), -1);
            return at >= 0 && at < row.size() ? row.at(at).text : QString();
        };
        const QString name = field("szRelationship");
        const int flags = field("grbit").toInt();
        const QString child = field("szObject");
        const QString parent = field("szReferencedObject");
        // Rows whose tables were not in the field listing, such as system tables or dash-named
        // ones, are skipped without a note.
        if (!tables.index.contains(child) || !tables.index.contains(parent))
            continue;
        // A row with bit 0x2 set replaces the whole relationship with a default one that is not
        // enforced. That drops it even if earlier rows looked enforced, and the note is given only
        // once per name.
        if (flags & 0x2) {
            if (!found.contains(name)) {
                order.append(name);
                if (notes)
                    notes->append(QStringLiteral("The relationship %1 (%2 → %3) does not enforce integrity in Access; it was left out.")
                                      .arg(name, parent, child));
            }
            found.insert(name, Relationship());
            continue;
        }
        if (!found.contains(name)) {
            order.append(name);
            // With flags 0x1100, both onUpdate and onDelete become cascade. With 0x2000 alone,
            // onUpdate is no action and onDelete is set null. Cascade wins when both delete bits
            // are set.
            const QString onDelete = (flags & 0x1000) ? QStringLiteral("cascade")
                : (flags & 0x2000)                    ? QStringLiteral("set null")
                                                      : QStringLiteral("no action");
            found.insert(name, Relationship{true, child, parent,
                                            (flags & 0x100) ? QStringLiteral("cascade") : QStringLiteral("no action"),
                                            onDelete, {}});
        }
        // Each row adds one column pair. A repeated icolumn keeps the last row's pair.
        found[name].pairs[field("icolumn").toInt()] = {field("szColumn"), field("szReferencedColumn")};
    }

    QJsonArray out;
    int number = 0;
    for (const QString& name : order) {
        const Relationship& rel = found.value(name);
        if (!rel.enforced)
            continue;
        // Unusable when buildTables dropped either table, or when a field has no id: colIds gives
        // an empty string for an unknown key.
        bool usable = tableIds.contains(rel.child) && tableIds.contains(rel.parent);
        QJsonArray from;
        QJsonArray to;
        for (const auto& [key, pair] : rel.pairs) {
            const QString childId = colIds.value(colKey(rel.child, pair.first));
            const QString parentId = colIds.value(colKey(rel.parent, pair.second));
            usable = usable && !childId.isEmpty() && !parentId.isEmpty();
            from.append(childId);
            to.append(parentId);
        }
        if (!usable) {
            if (notes)
                notes->append(QStringLiteral("The relationship %1 uses a field that was left out; it was left out too.").arg(name));
            continue;
        }
        // Ids are numbered over emitted relationships only. The name is fitted here, so notes
        // about shortening appear only for relationships that are kept.
        out.append(QJsonObject{{"id", QStringLiteral("new-r%1").arg(++number)},
                               {"name", fitName(name, notes, QStringLiteral("relationship"))},
                               {"from", QJsonObject{{"table", tableIds.value(rel.child)}, {"columns", from}}},
                               {"to", QJsonObject{{"table", tableIds.value(rel.parent)}, {"columns", to}}},
                               {"onUpdate", rel.onUpdate},
                               {"onDelete", rel.onDelete}});
    }
    return out;
}

} // namespace

QJsonObject readAccess(const AccessTools& tools, const QString& file, const QString& schema,
                       QStringList* notes, QString* error)
{
    QString local;
    // `why` always points somewhere, so later steps can write to it and test it without checking
    // for null.
    QString* why = error ? error : &local;

    const QByteArray fields = schemaListing(
        tools, file,
        {QStringLiteral("--default-values"), QStringLiteral("--not-null"), QStringLiteral("--no-indexes"),
         QStringLiteral("--no-relations"), QStringLiteral("--no-comments")},
        QStringLiteral("access"), why);
    // Without the field listing there is nothing to build. The message written by the listing call
    // is left as the error.
    if (fields.isEmpty())
        return {};
    // The other two listings only add to the design; when one fails, its message stays in
    // the error and the reading goes on without it.
    const QByteArray keys = schemaListing(
        tools, file,
        {QStringLiteral("--indexes"), QStringLiteral("--no-relations"), QStringLiteral("--no-comments"),
         QStringLiteral("--no-default-values")},
        QStringLiteral("mysql"), why);
    const QByteArray comments = schemaListing(
        tools, file, {QStringLiteral("--comments"), QStringLiteral("--no-indexes"), QStringLiteral("--no-relations")},
        QStringLiteral("oracle"), why);

    Tables tables;
    // The order is needed: readKeys and readComments only look up tables that readFields created.
    readFields(fields, tables, notes);
    readKeys(keys, tables);
    readComments(comments, tables);

    QHash<QString, QString> tableIds;
    QHash<QString, QString> colIds;
    QJsonArray out = buildTables(tables, schema, tableIds, colIds, notes);
    // Runs on the emitted objects, so tables that were left out are never counted.
    countRows(tools, file, out);
    const QJsonArray relationships = readRelationships(tools, file, tables, tableIds, colIds, notes);

    // This message is set only when no listing wrote an error. In both cases a document with an
    // empty table array is still returned.
    if (out.isEmpty() && why->isEmpty())
        *why = QStringLiteral("No tables were found in the file.");
    return QJsonObject{{"tables", out}, {"relationships", relationships}};
}

} // namespace quarn::model
