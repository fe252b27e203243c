#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QSqlQuery>

// Whether two rule texts mean the same to PostgreSQL. The server prints a rule in its own
// words, and reading those words back and printing them again may give other words (casts
// move around an IN list, for one), so texts are compared as the server prints them after
// reading each one against the table. The texts are given to scratch copies of the tables
// (temporary, in a transaction that is rolled back), so the tables themselves are not locked.
namespace quarn::model::planner {

using db::ident;

namespace {

// The constraint named "r<n>" on a scratch table gets the n-th text.
struct Scratch {
    QString source;  // the table the copy is made like
    QList<int> texts;
};

QString constraintList(const QList<int>& texts, const QStringList& all)
{
    QStringList parts;
    for (int n : texts)
        parts.append(QStringLiteral("CONSTRAINT r%1 CHECK (%2)").arg(n).arg(all.at(n)));
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString ruleKey(const QString& tableId, const QString& was, const QString& now)
{
    return tableId + QChar(0x1f) + was + QChar(0x1f) + now;
}

QSet<QString> sameRules(const QSqlDatabase& db, const QList<RulePair>& pairs)
{
    QSet<QString> same;
    if (pairs.isEmpty())
        return same;
    QStringList texts;
    QHash<QString, int> scratchOf;  // table id -> position in `tables`
    QList<Scratch> tables;
    for (const RulePair& p : pairs) {
        auto at = scratchOf.constFind(p.tableId);
        if (at == scratchOf.cend()) {
            at = scratchOf.insert(p.tableId, tables.size());
            tables.append(Scratch{p.table, {}});
        }
        tables[*at].texts << texts.size() << texts.size() + 1;
        texts << p.was << p.now;
    }

    QSqlDatabase conn = db;
    if (!conn.transaction())
        return same;
    QStringList printed(texts.size());
    {
        QSqlQuery q(conn);
        q.exec(QStringLiteral("SET LOCAL statement_timeout = '5s'"));
        q.exec(QStringLiteral("SET LOCAL lock_timeout = '2s'"));
        for (int t = 0; t < tables.size(); ++t) {
            const QString scratch = QStringLiteral("pg_temp.quarn_rules_%1").arg(t);
            // All texts of a table in one statement; when one of them fails, each alone, so
            // that only that one counts as different.
            q.exec(QStringLiteral("SAVEPOINT rules"));
            if (q.exec(QStringLiteral("CREATE TEMPORARY TABLE %1 (LIKE %2, %3)")
                           .arg(scratch, tables.at(t).source, constraintList(tables.at(t).texts, texts)))) {
                q.exec(QStringLiteral("RELEASE SAVEPOINT rules"));
            } else {
                q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT rules"));
                if (!q.exec(QStringLiteral("CREATE TEMPORARY TABLE %1 (LIKE %2)").arg(scratch, tables.at(t).source)))
                    continue;
                for (int n : tables.at(t).texts) {
                    q.exec(QStringLiteral("SAVEPOINT rules"));
                    if (q.exec(QStringLiteral("ALTER TABLE %1 ADD %2").arg(scratch, constraintList({n}, texts))))
                        q.exec(QStringLiteral("RELEASE SAVEPOINT rules"));
                    else
                        q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT rules"));
                }
            }
        }
        if (q.exec(QStringLiteral("SELECT substr(conname, 2)::int, pg_get_constraintdef(oid) FROM pg_constraint "
                                  "WHERE contype = 'c' AND conname ~ '^r[0-9]+$' AND conrelid IN (SELECT oid FROM pg_class WHERE relname LIKE 'quarn\\_rules\\_%' "
                                  "AND relnamespace = pg_my_temp_schema()) ORDER BY 1")))
            while (q.next())
                printed[q.value(0).toInt()] = q.value(1).toString();
        q.finish();
    }
    conn.rollback();

    for (int i = 0; i < pairs.size(); ++i) {
        const QString& was = printed.at(2 * i);
        const QString& now = printed.at(2 * i + 1);
        // Printed again, the rule the database has may differ from how it was printed the
        // first time; either form counts.
        if (!now.isEmpty() && (now == was || now == QStringLiteral("CHECK (%1)").arg(pairs.at(i).was)))
            same.insert(ruleKey(pairs.at(i).tableId, pairs.at(i).was, pairs.at(i).now));
    }
    return same;
}

} // namespace quarn::model::planner
