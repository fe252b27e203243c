#include "model/access/AccessCsv.h"

namespace quarn::model {

CsvReader::CsvReader(const QString& text)
    : m_text(text), m_at(m_text.constData()), m_end(m_at + m_text.size())
{
}

bool CsvReader::next(QList<Cell>* row)
{
    row->clear();
    Cell cell;
    bool inQuotes = false;
    bool anyContent = false;
    // A row counts once it has any content; blank lines are passed over.
    auto endRow = [&] {
        if (!anyContent && cell.text.isEmpty())
            return false;
        row->append(std::move(cell));
        return true;
    };

    while (m_at < m_end) {
        const QChar c = *m_at;
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (m_at + 1 < m_end && m_at[1] == QLatin1Char('"')) {
                    cell.text += c;
                    m_at += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                // Copy the run of plain characters at once: long memo and hex fields are common.
                const QChar* run = m_at;
                while (run < m_end && *run != QLatin1Char('"'))
                    ++run;
                cell.text.append(m_at, run - m_at);
                m_at = run;
                continue;
            }
        } else if (c == QLatin1Char('"')) {
            cell.quoted = true;
            anyContent = true;
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            row->append(std::move(cell));
            cell = Cell();
            anyContent = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && m_at + 1 < m_end && m_at[1] == QLatin1Char('\n'))
                ++m_at;
            ++m_at;
            if (endRow())
                return true;
            row->clear();
            cell = Cell();
            anyContent = false;
            continue;
        } else {
            cell.text += c;
            anyContent = true;
        }
        ++m_at;
    }
    return endRow();
}

bool CsvStream::feed(const QByteArray& piece, const RowHandler& row)
{
    m_held += piece;
    // A line break ends a row only outside quotes. Every double quote turns quoting on or off
    // (a doubled one inside quotes turns it off and on again), so counting them is enough.
    qsizetype rowsEnd = -1;
    const char* data = m_held.constData();
    for (qsizetype i = m_scanned; i < m_held.size(); ++i) {
        if (data[i] == '"')
            m_inQuotes = !m_inQuotes;
        else if (data[i] == '\n' && !m_inQuotes)
            rowsEnd = i + 1;
    }
    m_scanned = m_held.size();
    return rowsEnd < 0 || pass(rowsEnd, row);
}

bool CsvStream::finish(const RowHandler& row)
{
    return pass(m_held.size(), row);
}

bool CsvStream::pass(qsizetype length, const RowHandler& row)
{
    CsvReader reader(QString::fromUtf8(m_held.constData(), length));
    m_held.remove(0, length);
    m_scanned -= length;
    QList<Cell> cells;
    while (reader.next(&cells)) {
        if (!row(cells))
            return false;
    }
    return true;
}

QList<QList<Cell>> parseCsv(const QString& text)
{
    QList<QList<Cell>> rows;
    CsvReader reader(text);
    QList<Cell> row;
    while (reader.next(&row))
        rows.append(row);
    return rows;
}

} // namespace quarn::model
