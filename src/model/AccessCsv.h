#pragma once

#include <QList>
#include <QString>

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

QList<QList<Cell>> parseCsv(const QString& text);

} // namespace quarn::model
