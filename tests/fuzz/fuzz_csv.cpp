#include "model/access/AccessCsv.h"
#include "model/access/AccessNames.h"

#include <cstdint>
#include <cstdlib>

using namespace quarn::model;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Every cell written back between double quotes, rows one per line.
QString write(const QList<QList<Cell>>& rows)
{
    QString out;
    for (const QList<Cell>& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            out += QLatin1Char('"') + QString(row.at(i).text).replace(QLatin1String("\""), QLatin1String("\"\""))
                + QLatin1Char('"');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

// The same text goes through the CSV reader, the quoted-name splitter and the name
// shortening. Besides crashes and undefined behaviour, the fuzzer checks what the row copy
// and the reader rely on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // Rows are never empty, and written back fully quoted they read the same.
    const QList<QList<Cell>> rows = parseCsv(text);
    for (const QList<Cell>& row : rows)
        require(!row.isEmpty());
    const QList<QList<Cell>> again = parseCsv(write(rows));
    require(again.size() == rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        require(again.at(r).size() == rows.at(r).size());
        for (int c = 0; c < rows.at(r).size(); ++c)
            require(again.at(r).at(c).quoted && again.at(r).at(c).text == rows.at(r).at(c).text);
    }

    // The export read in pieces gives the rows of the whole text, wherever the pieces are cut.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QList<Cell>> streamed;
    const CsvStream::RowHandler keep = [&streamed](const QList<Cell>& row) {
        streamed.append(row);
        return true;
    };
    CsvStream stream;
    const qsizetype cut = size ? data[0] % qsizetype(size) : 0;
    require(stream.feed(bytes.left(cut), keep) && stream.feed(bytes.mid(cut, 7), keep)
            && stream.feed(bytes.mid(cut + 7), keep) && stream.finish(keep));
    require(streamed.size() == rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        require(streamed.at(r).size() == rows.at(r).size());
        for (int c = 0; c < rows.at(r).size(); ++c)
            require(streamed.at(r).at(c).quoted == rows.at(r).at(c).quoted
                    && streamed.at(r).at(c).text == rows.at(r).at(c).text);
    }

    for (const QString& name : splitNames(text, QLatin1Char('`'), QLatin1Char('`')))
        require(!name.contains(QLatin1Char('`')));

    // A shortened name is a prefix of the original that fits and is whole UTF-8.
    QStringList notes;
    const QString fitted = fitName(text, &notes, QStringLiteral("field"));
    require(fitted.toUtf8().size() <= kMaxName && text.startsWith(fitted));
    require(notes.size() == (fitted == text ? 0 : 1));
    require(QString::fromUtf8(fitted.toUtf8()) == fitted);
    return 0;
}
