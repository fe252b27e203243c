/*
 * Splits CSV text of the form mdb-export writes into rows of cells in one pass over the
 * characters. A quote flag tracks whether the scan is inside double quotes: inside, a doubled
 * quote gives one quote character; outside, a comma ends a cell and a line end ends a row. Each
 * cell records whether it was quoted, which is how the copier tells an empty string from a missing
 * value.
 */
#include "model/AccessCsv.h"

namespace quarn::model {

QList<QList<Cell>> parseCsv(const QString& text)
{
    QList<QList<Cell>> rows;
    QList<Cell> row;
    Cell cell;
    bool inQuotes = false;
    bool anyContent = false;

    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    auto endRow = [&] {
        // A blank line has no content and an empty cell, so it adds no row; a line holding only
        // "," has content and gives two empty cells.
        if (anyContent || !cell.text.isEmpty()) {
            row.append(std::move(cell));
            rows.append(std::move(row));
        }
        row = QList<Cell>();
        cell = Cell();
        anyContent = false;
    };

    while (p < end) {
        const QChar c = *p;
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Inside quotes, "" adds one quote and stays quoted; a single quote closes the
                // field, and any characters after it up to the next comma join the same cell.
                if (p + 1 < end && p[1] == QLatin1Char('"')) {
                    cell.text += c;
                    p += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                // Copy the run of plain characters at once: long memo and hex fields are common.
                const QChar* run = p;
                while (run < end && *run != QLatin1Char('"'))
                    ++run;
                cell.text.append(p, run - p);
                p = run;
                continue;
            }
        } else if (c == QLatin1Char('"')) {
            cell.quoted = true;
            anyContent = true;
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            row.append(std::move(cell));
            cell = Cell();
            anyContent = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one line end, so it gives no blank row; a lone CR or LF also ends
            // the row.
            if (c == QLatin1Char('\r') && p + 1 < end && p[1] == QLatin1Char('\n'))
                ++p;
            endRow();
        } else {
            cell.text += c;
            anyContent = true;
        }
        ++p;
    }
    // Flushes a last row that has no line end after it; after a trailing line end the state is
    // empty and nothing is added.
    endRow();
    return rows;
}

} // namespace quarn::model
