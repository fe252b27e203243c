#include "model/access/AccessCsv.h"
#include "model/access/AccessImport.h"
#include "model/access/AccessNames.h"
#include "model/access/InsertBatches.h"

#include "common/Db.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

#include <algorithm>
#include <map>
#include <vector>

namespace quarn::model {

namespace {

constexpr int kExportMs = 300000;

struct Target {
    QString name;
    QString type;
    bool nullable = true;
};

bool isTextual(const QString& type)
{
    return type == QLatin1String("text") || type.startsWith(QLatin1String("character"));
}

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
    if (text.size() > 32 && text.size() % 2 == 0 && isHex(text))
        return QString::fromLatin1(QByteArray::fromHex(text.toLatin1()));
    return text;
}

QStringList exportArgs(const QString& file, const QString& accessName)
{
    // Dates in one fixed form, binary data as hex digits, missing values as an unquoted \N.
    return toolArgs({QStringLiteral("-D"), QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-T"),
                     QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-b"), QStringLiteral("hex"),
                     QStringLiteral("-0"), QStringLiteral("\\N"), QStringLiteral("-H")},
                    {file, accessName});
}

bool isDate(const QString& type)
{
    return type.startsWith(QLatin1String("timestamp"));
}

QString datesNote(qint64 count, const QString& field, const QString& table, bool done)
{
    const bool one = count == 1;
    return QStringLiteral("%1 date%2 in %3 of %4 could not be read from the file (outside the years mdbtools can read) and %5 left empty.")
        .arg(QString::number(count), one ? QString() : QStringLiteral("s"), field, table,
             done ? (one ? QStringLiteral("was") : QStringLiteral("were")) : QStringLiteral("will be"));
}

// PostgreSQL's limit on the parameters of one statement.
constexpr int kMaxParameters = 65535;

} // namespace

bool copyAccessRows(const AccessTools& tools, const QString& file, QSqlDatabase db, const QString& schema,
                    const QJsonObject& table, qint64* copied, QStringList* warnings, QString* error,
                    const CopyProgress& progress)
{
    const QString tableName = table.value("name").toString();
    // mdb-export writes its header unquoted, so a field name with a quote or a comma would
    // misread it: the fields are taken by their place in the file instead, without a header.
    QList<int> use;
    QList<Target> targets;
    QStringList names;
    for (const QJsonValue& value : table.value("columns").toArray()) {
        const QJsonObject col = value.toObject();
        const QString name = col.value("name").toString();
        use.append(col.value("accessField").toInt());
        targets.append(Target{name, col.value("type").toString(), col.value("nullable").toBool(true)});
        names.append(db::ident(name));
    }
    if (use.isEmpty())
        return true;

    // Rows go to PostgreSQL while mdb-export still writes, so the export, this process and the
    // server work side by side and the whole export is never held at once.
    const QString head = QStringLiteral("INSERT INTO %1.%2 (%3) VALUES ")
                             .arg(db::ident(schema), db::ident(tableName), names.join(QStringLiteral(", ")));
    InsertBatches batches(db, head, use.size(), std::min(kBatch, kMaxParameters / int(use.size())));
    std::map<int, qint64> unreadable;
    QString stopped; // why PostgreSQL refused a statement
    bool halted = false; // the progress listener asked to stop

    auto addRow = [&](const QList<Cell>& row) {
        for (int k = 0; k < use.size(); ++k) {
            const Cell cell = use.at(k) < row.size() ? row.at(use.at(k)) : Cell();
            const Target& target = targets.at(k);
            const QString& t = target.type;
            if (!cell.quoted && cell.text == QLatin1String("\\N")) {
                // mdb-export writes an empty string as the missing-value marker too; a
                // required text field can only have held the empty string.
                if (isTextual(t) && !target.nullable)
                    batches.add(QByteArray());
                else
                    batches.addNull();
            } else if (!cell.quoted && cell.text.isEmpty()) {
                if (isTextual(t))
                    batches.add(QByteArray());
                else
                    batches.addNull();
            } else if (isDate(t) && !readsAsDateTime(cell.text)) {
                batches.addNull();
                ++unreadable[k];
            } else if (t == QLatin1String("bytea")) {
                batches.add("\\x" + cell.text.toLatin1());
            } else if (t == QLatin1String("uuid")) {
                batches.add(uuidText(cell.text).toUtf8());
            } else {
                batches.add(cell.text.toUtf8());
            }
        }
        if (!batches.endRow(&stopped))
            return false;
        // Told after every row: the listener decides how often it does anything with it.
        if (progress && !progress(batches.done())) {
            halted = true;
            return false;
        }
        return true;
    };

    QString failure;
    CsvStream stream;
    const auto consume = [&](const QByteArray& piece) { return stream.feed(piece, addRow); };
    const bool exported = runEach(tools, QStringLiteral("mdb-export"), exportArgs(file, table.value("accessName").toString()),
                                  consume, &failure, kExportMs);
    if (halted)
        failure = QStringLiteral("Stopped.");
    const bool ok = exported && stream.finish(addRow) && batches.finish(&stopped);
    if (!ok) {
        if (error)
            *error = stopped.isEmpty() ? failure : QStringLiteral("Copying the rows of %1 stopped: %2").arg(tableName, stopped);
        return false;
    }
    // Whatever misreads the export, a table never arrives with fewer rows than the file lists.
    const qint64 listed = table.value("rows").toInteger(-1);
    if (listed >= 0 && batches.done() != listed) {
        if (error)
            *error = batches.done() < listed
                ? QStringLiteral("Only %1 of the %2 rows of %3 could be read from the file.")
                      .arg(QString::number(batches.done()), QString::number(listed), tableName)
                : QStringLiteral("%1 rows of %3 were read from the file, which lists %2.")
                      .arg(QString::number(batches.done()), QString::number(listed), tableName);
        return false;
    }
    if (copied)
        *copied = batches.done();
    if (warnings) {
        for (const auto& [k, count] : unreadable)
            warnings->append(datesNote(count, targets.at(k).name, tableName, true));
    }
    return true;
}

QStringList unreadableDates(const AccessTools& tools, const QString& file, const QJsonObject& table, QString* error)
{
    QList<int> use;
    QStringList fields;
    for (const QJsonValue& value : table.value("columns").toArray()) {
        const QJsonObject col = value.toObject();
        if (isDate(col.value("type").toString())) {
            use.append(col.value("accessField").toInt());
            fields.append(col.value("name").toString());
        }
    }
    if (use.isEmpty() || table.value("rows").toInteger() == 0)
        return {};
    std::vector<qint64> counts(use.size(), 0);
    CsvStream stream;
    const auto onRow = [&](const QList<Cell>& row) {
        for (int k = 0; k < use.size(); ++k) {
            const int at = use.at(k);
            if (at >= row.size())
                continue;
            const Cell& cell = row.at(at);
            const bool missing = !cell.quoted && (cell.text.isEmpty() || cell.text == QLatin1String("\\N"));
            if (!missing && !readsAsDateTime(cell.text))
                ++counts[k];
        }
        return true;
    };
    const bool read = runEach(tools, QStringLiteral("mdb-export"), exportArgs(file, table.value("accessName").toString()),
                              [&](const QByteArray& piece) { return stream.feed(piece, onRow); }, error, kExportMs);
    if (!read || !stream.finish(onRow))
        return {};
    QStringList notes;
    for (int k = 0; k < use.size(); ++k)
        if (counts[k] > 0)
            notes.append(datesNote(counts[k], fields.at(k), table.value("name").toString(), false));
    return notes;
}

} // namespace quarn::model
