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
#include <memory>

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
                     QStringLiteral("-0"), QStringLiteral("\\N")},
                    {file, accessName});
}

// PostgreSQL's limit on the parameters of one statement.
constexpr int kMaxParameters = 65535;

} // namespace

bool copyAccessRows(const AccessTools& tools, const QString& file, QSqlDatabase db, const QString& schema,
                    const QJsonObject& table, qint64* copied, QStringList* warnings, QString* error)
{
    const QString tableName = table.value("name").toString();
    QHash<QString, Target> columns;
    for (const QJsonValue& value : table.value("columns").toArray()) {
        const QJsonObject col = value.toObject();
        const QString name = col.value("name").toString();
        columns.insert(name, Target{name, col.value("type").toString(), col.value("nullable").toBool(true)});
    }

    // Rows go to PostgreSQL while mdb-export still writes, so the export, this process and the
    // server work side by side and the whole export is never held at once.
    QList<int> use;
    QList<Target> targets;
    std::unique_ptr<InsertBatches> batches; // made once the header is read
    std::map<int, qint64> unreadable;
    QString stopped; // why PostgreSQL refused a statement

    auto readHeader = [&](const QList<Cell>& header) {
        QStringList names;
        for (int i = 0; i < header.size(); ++i) {
            const auto it = columns.constFind(fitName(header.at(i).text, nullptr, QString()));
            if (it == columns.cend())
                continue; // a field the reader left out
            use.append(i);
            names.append(db::ident(it->name));
            targets.append(*it);
        }
        const QString head = QStringLiteral("INSERT INTO %1.%2 (%3) VALUES ")
                                 .arg(db::ident(schema), db::ident(tableName), names.join(QStringLiteral(", ")));
        const int rows = std::min(kBatch, kMaxParameters / std::max<int>(1, use.size()));
        batches = std::make_unique<InsertBatches>(db, head, use.size(), rows);
    };
    auto addRow = [&](const QList<Cell>& row) {
        for (int k = 0; k < use.size(); ++k) {
            const Cell cell = use.at(k) < row.size() ? row.at(use.at(k)) : Cell();
            const Target& target = targets.at(k);
            const QString& t = target.type;
            if (!cell.quoted && cell.text == QLatin1String("\\N")) {
                // mdb-export writes an empty string as the missing-value marker too; a
                // required text field can only have held the empty string.
                if (isTextual(t) && !target.nullable)
                    batches->add(QByteArray());
                else
                    batches->addNull();
            } else if (!cell.quoted && cell.text.isEmpty()) {
                if (isTextual(t))
                    batches->add(QByteArray());
                else
                    batches->addNull();
            } else if (t.startsWith(QLatin1String("timestamp")) && !readsAsDateTime(cell.text)) {
                batches->addNull();
                ++unreadable[k];
            } else if (t == QLatin1String("bytea")) {
                batches->add("\\x" + cell.text.toLatin1());
            } else if (t == QLatin1String("uuid")) {
                batches->add(uuidText(cell.text).toUtf8());
            } else {
                batches->add(cell.text.toUtf8());
            }
        }
        return batches->endRow(&stopped);
    };

    QString failure;
    CsvStream stream;
    auto onRow = [&](const QList<Cell>& row) {
        if (!batches) { // the first row names the fields
            readHeader(row);
            return true;
        }
        return addRow(row);
    };
    const bool exported = runEach(tools, QStringLiteral("mdb-export"), exportArgs(file, table.value("accessName").toString()),
                                  [&](const QByteArray& piece) { return stream.feed(piece, onRow); }, &failure,
                                  kExportMs);
    const bool ok = exported && stream.finish(onRow) && (!batches || batches->finish(&stopped));
    if (!ok) {
        if (error)
            *error = stopped.isEmpty() ? failure : QStringLiteral("Copying the rows of %1 stopped: %2").arg(tableName, stopped);
        return false;
    }
    if (!batches)
        return true; // not even a header: nothing to copy

    if (copied)
        *copied = batches->done();
    if (warnings) {
        for (const auto& [k, count] : unreadable)
            warnings->append(QStringLiteral("%1 date%2 in %3 of %4 could not be read from the file (outside the years mdbtools can read) and %5 left empty.")
                                 .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"),
                                      targets.at(k).name, tableName, count == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    }
    return true;
}

} // namespace quarn::model
