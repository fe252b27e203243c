#include "model/SingleStatement.h"
#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Whether two rule texts mean the same to PostgreSQL. The server prints a rule in its own
// words, and reading those words back and printing them again may give other words (casts
// move around an IN list, for one), so texts are compared as the server prints them once it
// has read each one against the table and simplified it as it does before running it (the
// casts of a constant list are worked out, BETWEEN becomes two comparisons, "= true" goes).
// The server's plan of a query that selects the texts from the table shows them so: one
// query a table, nothing written to the catalog, nothing run, and only the lock any read
// takes, in a read-only transaction that is rolled back.
namespace quarn::model::planner {

namespace {

// The texts of one table, by their place in the list of all texts.
struct Asked {
    QString table;
    QList<int> texts;
};

// The read-only, time-limited transaction the questions run in, begun again after a question
// that failed (which ends what it could do).
class Session {
public:
    explicit Session(const QSqlDatabase& db) : m_db(db) {}
    ~Session() { end(); }

    bool begin()
    {
        if (m_open)
            return true;
        m_open = m_db.transaction();
        if (m_open && !(runStatement(m_db, QStringLiteral("SET TRANSACTION READ ONLY"))
                        && runStatement(m_db, QStringLiteral("SELECT set_config('statement_timeout', '5s', true), "
                                                             "set_config('lock_timeout', '2s', true)"))))
            end();
        return m_open;
    }

    // The server's words for each of `texts` read against `table`, or nothing when it
    // could not read all of them.
    QStringList printed(const QString& table, const QStringList& texts)
    {
        if (!begin())
            return {};
        QStringList selected;
        for (const QString& text : texts)
            selected.append(QStringLiteral("(%1)").arg(text));
        QVariantList row;
        if (!runStatement(m_db,
                          QStringLiteral("EXPLAIN (VERBOSE, COSTS OFF, FORMAT JSON) SELECT %1 FROM ONLY %2")
                              .arg(selected.join(QStringLiteral(", ")), table),
                          &row)) {
            end();
            return {};
        }
        const QJsonArray output = QJsonDocument::fromJson(row.value(0).toString().toUtf8())
                                      .array()
                                      .at(0)
                                      .toObject()
                                      .value(QLatin1String("Plan"))
                                      .toObject()
                                      .value(QLatin1String("Output"))
                                      .toArray();
        QStringList words;
        for (const QJsonValue& v : output)
            words.append(v.toString());
        // A text that is more than one expression would shift the others along.
        if (words.size() != texts.size() || words.contains(QString()))
            return {};
        return words;
    }

private:
    void end()
    {
        if (m_open)
            m_db.rollback();
        m_open = false;
    }

    QSqlDatabase m_db;
    bool m_open = false;
};

// The text inside the parentheses that hold all of it, as often as they do, trimmed; the
// text as it is when it holds anything that could hide a parenthesis (a string, a quoted
// name, a comment). Parentheses around a whole expression never change what it means, and
// a rule in the database always is one expression, so a draft's text that differs from it
// by them alone means the same without asking.
QString unwrapped(const QString& text)
{
    static const QRegularExpression hides(QStringLiteral(R"(['"$\\]|--|/\*)"));
    if (hides.match(text).hasMatch())
        return text.trimmed();
    // Where each parenthesis closes, found in one pass, so that any depth costs one reading.
    QList<qsizetype> closes(text.size(), -1);
    QList<qsizetype> open;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('('))
            open.append(i);
        else if (text.at(i) == QLatin1Char(')') && !open.isEmpty())
            closes[open.takeLast()] = i;
    }
    qsizetype first = 0;
    qsizetype last = text.size() - 1;
    for (;;) {
        while (first <= last && text.at(first).isSpace())
            ++first;
        while (last >= first && text.at(last).isSpace())
            --last;
        if (first >= last || text.at(first) != QLatin1Char('(') || closes.at(first) != last)
            break;
        ++first;
        --last;
    }
    return text.mid(first, last - first + 1);
}

} // namespace

QString ruleKey(const QString& tableId, const QString& was, const QString& now)
{
    return tableId + QChar(0x1f) + was + QChar(0x1f) + now;
}

QSet<QString> sameRules(const QSqlDatabase& db, const QList<RulePair>& pairs)
{
    QSet<QString> same;
    QStringList texts;  // was and now of every pair asked about
    QStringList tableIds;  // the table of each such pair
    QHash<QString, int> askedAt;  // table id -> position in `tables`
    QList<Asked> tables;
    for (const RulePair& p : pairs) {
        if (unwrapped(p.was) == unwrapped(p.now)) {
            same.insert(ruleKey(p.tableId, p.was, p.now));
            continue;
        }
        auto at = askedAt.constFind(p.tableId);
        if (at == askedAt.cend()) {
            at = askedAt.insert(p.tableId, tables.size());
            tables.append(Asked{p.table, {}});
        }
        tables[*at].texts << texts.size() << texts.size() + 1;
        texts << p.was << p.now;
        tableIds << p.tableId;
    }

    QStringList printed(texts.size());
    {
        Session session(db);
        for (const Asked& t : std::as_const(tables)) {
            QStringList asked;
            for (int n : t.texts)
                asked.append(texts.at(n));
            QStringList words = session.printed(t.table, asked);
            // When one text cannot be read, each is asked alone, so that only that one
            // counts as different.
            if (words.isEmpty()) {
                for (const QString& text : std::as_const(asked))
                    words.append(session.printed(t.table, {text}).value(0));
            }
            for (int i = 0; i < t.texts.size(); ++i)
                printed[t.texts.at(i)] = words.at(i);
        }
    }

    for (int i = 0; i < texts.size(); i += 2)
        if (!printed.at(i).isEmpty() && printed.at(i) == printed.at(i + 1))
            same.insert(ruleKey(tableIds.at(i / 2), texts.at(i), texts.at(i + 1)));
    return same;
}

} // namespace quarn::model::planner
