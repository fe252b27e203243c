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

// Blank lines give no row; a row's last cell is always present.
QList<QList<Cell>> parseCsv(const QString& text);

} // namespace quarn::model
