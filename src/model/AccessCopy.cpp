/*
 * Copies one table's rows from an Access file into a PostgreSQL table. It runs mdb-export with
 * fixed forms for dates, binary data and missing values, reads the CSV one row at a time with
 * CsvReader, matches each header to a column of the table description through fitName, and turns
 * every cell into an SQL literal chosen by the target column's type. Rows are gathered into
 * multi-row INSERT statements of kBatch rows, each sent as soon as it fills, with the remainder
 * sent at the end. Dates that do not read as a real date become NULL and are counted per column
 * for the warnings.
 */
#include "model/AccessCsv.h"
#include "model/AccessImport.h"
#include "model/AccessNames.h"

#include "common/Db.h"

#include <QDate>
#include <QJsonArray>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QTime>

#include <map>

namespace quarn::model {

namespace {

// Five minutes; run() applies it to each silent stretch of the export, not to the whole run.
constexpr int kExportMs = 300000;
// Cap, in characters, on the database message quoted in an error.
constexpr int kMaxMessage = 300;

struct Target {
    QString name;
    QString type;
    bool nullable = true;
};

bool isTextual(const QString& type)
{
    return type == QLatin1String("text") || type.startsWith(QLatin1String("character"));
}

// Reads `count` decimal digits from position `from`; any other character clears *ok and gives 0.
// It never sets *ok to true, so several calls can share one flag that is checked once. The caller
// keeps from + count within the string, as readsAsDateTime does by checking the length first.
int digits(const QString& s, int from, int count, bool* ok)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// True when `s` reads as "yyyy-MM-dd HH:mm:ss" and names a real day and time. mdbtools
// prints the days it cannot work out (all before 1900) as day 0 of January 1900.
bool readsAsDateTime(const QString& s)
{
    // The shape test comes first so that every digits() call stays inside the 19 characters; a
    // value with a month 13 or a day 0 passes the shape but fails isValid.
    if (s.size() != 19 || s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-') || s.at(10) != QLatin1Char(' ')
        || s.at(13) != QLatin1Char(':') || s.at(16) != QLatin1Char(':'))
        return false;
    bool ok = true;
    const int year = digits(s, 0, 4, &ok);
    const int month = digits(s, 5, 2, &ok);
    const int day = digits(s, 8, 2, &ok);
    const int hour = digits(s, 11, 2, &ok);
    const int minute = digits(s, 14, 2, &ok);
    const int second = digits(s, 17, 2, &ok);
    return ok && QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

bool isHex(const QString& s)
{
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// With "-b hex" mdb-export writes a Replication ID as the hex digits of its braced text form;
// PostgreSQL reads that text form, not the digits. A bare 32-digit uuid passes unchanged.
QString uuidText(const QString& text)
{
    // A braced uuid text has 38 characters and so 76 hex digits, which this decodes back to the
    // text; a bare uuid of exactly 32 digits fails the length test and is kept.
    if (text.size() > 32 && text.size() % 2 == 0 && isHex(text))
        return QString::fromLatin1(QByteArray::fromHex(text.toLatin1()));
    return text;
}

// The table as mdb-export writes it: dates in one fixed form, binary data as hex digits,
// missing values as an unquoted \N.
QString exportText(const AccessTools& tools, const QString& file, const QString& accessName, QString* failure)
{
    // The output is read as UTF-8 because run() sets a UTF-8 locale for the child process.
    return QString::fromUtf8(run(tools, QStringLiteral("mdb-export"),
                                 {QStringLiteral("-D"), QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-T"),
                                  QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-b"), QStringLiteral("hex"),
                                  QStringLiteral("-0"), QStringLiteral("\\N"), file, accessName},
                                 failure, kExportMs));
}

} // namespace

bool copyAccessRows(const AccessTools& tools, const QString& file, QSqlDatabase db, const QString& schema,
                    const QJsonObject& table, qint64* copied, QStringList* warnings, QString* error)
{
    const QString tableName = table.value("name").toString();
    const QString accessName = table.value("accessName").toString();

    // Rows are read one by one from the export's text, so the cells of a long table never
    // all exist at once.
    QString failure;
    CsvReader reader(exportText(tools, file, accessName, &failure));
    // On failure run() gives an empty array, so the reader holds no text and is not used.
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    QList<Cell> header;
    // No header line means the export was empty: nothing is copied and it counts as success,
    // leaving *copied and *warnings untouched.
    if (!reader.next(&header))
        return true;

    QHash<QString, Target> columns;
    for (const QJsonValue& value : table.value("columns").toArray()) {
        const QJsonObject col = value.toObject();
        const QString name = col.value("name").toString();
        // A column with no "nullable" member counts as nullable.
        columns.insert(name, Target{name, col.value("type").toString(), col.value("nullable").toBool(true)});
    }
    QList<int> use;
    QStringList names;
    QList<Target> targets;
    for (int i = 0; i < header.size(); ++i) {
        // The header text, passed through fitName, is looked up by the column name in the
        // description; a header that is not found there is skipped with its cells.
        const auto it = columns.constFind(fitName(header.at(i).text, nullptr, QString()));
        if (it == columns.cend())
            continue; // a field the reader left out
        // use, names and targets stay parallel: entry k of each describes the same output column.
        use.append(i);
        names.append(db::ident(it->name));
        targets.append(*it);
    }
    // The schema, table and column names all pass through db::ident before going into the
    // statement text.
    const QString head = QStringLiteral("INSERT INTO %1.%2 (%3) VALUES ")
                             .arg(db::ident(schema), db::ident(tableName), names.join(QStringLiteral(", ")));

    QStringList values;
    qint64 done = 0;
    std::map<int, qint64> unreadable;
    // Runs the gathered rows as one INSERT; only on success are they added to `done` and cleared,
    // so `done` counts rows the database accepted. An empty batch returns true at once, which
    // covers the final call when the row count is a multiple of kBatch.
    auto send = [&] {
        if (values.isEmpty())
            return true;
        QSqlQuery query(db);
        if (!query.exec(head + values.join(QStringLiteral(",\n")))) {
            // Only the first line of the database's message is kept, cut to kMaxMessage
            // characters.
            const QString why = query.lastError().databaseText().section(QLatin1Char('\n'), 0, 0).left(kMaxMessage);
            if (error)
                *error = QStringLiteral("Copying the rows of %1 stopped: %2").arg(tableName, why);
            return false;
        }
        done += values.size();
        values.clear();
        return true;
    };

    QSqlDriver* driver = db.driver();
    // One field is reused for every cell; the driver's formatValue turns its string value into a
    // quoted SQL literal with the driver's escaping.
    QSqlField field(QString(), QMetaType(QMetaType::QString));
    const QString null = QStringLiteral("NULL");
    const QString emptyText = QStringLiteral("''");
    QStringList tuple;
    QList<Cell> row;
    while (reader.next(&row)) {
        tuple.clear();
        for (int k = 0; k < use.size(); ++k) {
            // A row shorter than the header gets a default Cell, empty and unquoted, for its
            // missing places, which then takes the empty-cell branch below.
            const Cell cell = use.at(k) < row.size() ? row.at(use.at(k)) : Cell();
            const Target& target = targets.at(k);
            const QString& t = target.type;
            if (!cell.quoted && cell.text == QLatin1String("\\N")) {
                // mdb-export writes an empty string as the missing-value marker too; a
                // required text field can only have held the empty string.
                tuple.append(isTextual(t) && !target.nullable ? emptyText : null);
            } else if (!cell.quoted && cell.text.isEmpty()) {
                // An unquoted empty cell becomes '' in a text column and NULL in any other type.
                tuple.append(isTextual(t) ? emptyText : null);
            } else if (t.startsWith(QLatin1String("timestamp")) && !readsAsDateTime(cell.text)) {
                tuple.append(null);
                // Counted by the column's position k; the ordered map makes the warnings come out
                // in column order.
                ++unreadable[k];
            } else {
                QString text = cell.text;
                // The \x prefix makes PostgreSQL read the hex digits as bytes: "0A1B" becomes
                // '\x0A1B'.
                if (t == QLatin1String("bytea"))
                    text.prepend(QLatin1String("\\x"));
                else if (t == QLatin1String("uuid"))
                    text = uuidText(text);
                field.setValue(text);
                tuple.append(driver->formatValue(field));
            }
        }
        values.append(QLatin1Char('(') + tuple.join(QStringLiteral(", ")) + QLatin1Char(')'));
        // Sending each full batch keeps at most kBatch row tuples in memory.
        if (values.size() == kBatch && !send())
            return false;
    }
    if (!send())
        return false;

    if (copied)
        *copied = done;
    if (warnings) {
        // For example two unreadable values in one column give "2 dates in <column> of <table> ...
        // and were left empty."
        for (const auto& [k, count] : unreadable)
            warnings->append(QStringLiteral("%1 date%2 in %3 of %4 could not be read from the file (outside the years mdbtools can read) and %5 left empty.")
                                 .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"),
                                      targets.at(k).name, tableName, count == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    }
    return true;
}

} // namespace quarn::model
