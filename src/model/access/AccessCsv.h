#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// The CSV that mdb-export writes: fields separated by commas, text in double quotes
// (doubled inside), line breaks allowed inside quotes.
namespace quarn::model {

struct Cell {
    QString text;        // the field without its quoting
    bool quoted = false; // written between double quotes, even when empty
};

// Reads CSV text one row at a time, so that a long export never holds all its cells at once.
class CsvReader {
public:
    explicit CsvReader(const QString& text);
    // The next row into `*row`; false at the end. Blank lines give no row; a row's last
    // cell is always present.
    bool next(QList<Cell>* row);

private:
    QString m_text; // keeps the characters alive while the reader walks them
    const QChar* m_at;
    const QChar* m_end;
};

// Reads UTF-8 CSV that arrives in pieces: each piece passes its whole rows to `row` and keeps
// the unfinished one for the next.
class CsvStream {
public:
    using RowHandler = std::function<bool(const QList<Cell>&)>;
    // False when `row` returned false, which ends the reading.
    bool feed(const QByteArray& piece, const RowHandler& row);
    // The rows still held, the last one perhaps without its line break.
    bool finish(const RowHandler& row);

private:
    bool pass(qsizetype length, const RowHandler& row);

    QByteArray m_held;
    qsizetype m_scanned = 0; // bytes of m_held already searched for a row's end
    bool m_inQuotes = false; // at m_scanned
};

QList<QList<Cell>> parseCsv(const QString& text);

} // namespace quarn::model
