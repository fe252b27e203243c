#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <vector>

struct pg_conn;

namespace quarn::model {

// Multi-row INSERT statements on the connection behind a QSqlDatabase, their values sent as
// text parameters of one prepared statement, so that PostgreSQL neither parses every row
// nor needs them quoted. While PostgreSQL runs one statement the caller builds the next:
// at most one is in flight. PostgreSQL converts each text to its column's type, as it would
// a quoted literal.
class InsertBatches {
public:
    // `head` is "INSERT INTO <table> (<columns>) VALUES ".
    InsertBatches(QSqlDatabase db, const QString& head, int columns, int rowsPerStatement);
    ~InsertBatches(); // waits for the statement in flight; its outcome is the caller's no more
    InsertBatches(const InsertBatches&) = delete;
    InsertBatches& operator=(const InsertBatches&) = delete;

    void add(const QByteArray& text) { m_offsets.push_back(int(m_values.size())); m_values += text; m_values += '\0'; }
    void addNull() { m_offsets.push_back(-1); }
    // Ends the row being added; a full statement is sent. On failure `*error` is the first
    // line of PostgreSQL's message.
    bool endRow(QString* error);
    // Sends what is left and waits for every statement.
    bool finish(QString* error);
    qint64 done() const { return m_done; }

private:
    bool send(QString* error);
    bool collect(QString* error);

    pg_conn* m_conn = nullptr;
    QString m_head;
    int m_columns;
    int m_rowsPerStatement;
    int m_prepared = 0; // rows of the prepared statement
    int m_rows = 0;     // rows added and not sent
    int m_inFlight = 0; // rows of the statement in flight
    qint64 m_done = 0;
    QByteArray m_values; // the texts of the rows added, each ended by a zero byte
    std::vector<int> m_offsets; // where each value starts in m_values, -1 for NULL
};

} // namespace quarn::model
