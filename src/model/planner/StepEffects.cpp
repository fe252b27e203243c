#include "model/planner/StepEffects.h"

#include "common/Db.h"

#include <QHash>
#include <QPair>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace quarn::model {

namespace {

using db::ident;

// How much of a table a step keeps others from: PostgreSQL's lock modes in three groups. Share
// and the modes around it still let others read; ShareUpdateExclusive and weaker let ordinary
// reading and writing go on.
enum class Block { Nothing, Writes, Everything };

// What a step does to the rows of the table it works on.
enum class Work { Catalog, Check, Highest, Lookup, Index, Rewrite, Unknown };

struct Token {
    enum Kind { Word, Name, Literal, Symbol } kind;
    QString text;  // words in upper case, names without their quotes
    int at = 0;    // where it starts in the statement
};

// Statements are the planner's own, with every name quoted, but names and expressions come
// from users: quotes, literals and brackets are read as PostgreSQL reads them, so that a name
// holding "RENAME TO" or a parenthesis is never taken for a keyword.
QList<Token> tokenize(const QString& sql)
{
    QList<Token> out;
    int i = 0;
    const int n = sql.size();
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const int start = i;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            QString text;
            ++i;
            while (i < n) {
                if (sql.at(i) == c) {
                    if (i + 1 < n && sql.at(i + 1) == c) {
                        text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += sql.at(i++);
            }
            out.append({c == QLatin1Char('"') ? Token::Name : Token::Literal, text, start});
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('_') || sql.at(i) == QLatin1Char('$')))
                ++i;
            out.append({Token::Word, sql.mid(start, i - start).toUpper(), start});
        } else {
            out.append({Token::Symbol, QString(c), start});
            ++i;
        }
    }
    return out;
}

// A table as a statement names it: schema and name, always both in the planner's SQL.
struct Table {
    QString schema;
    QString name;

    QString key() const { return ident(schema) + QLatin1Char('.') + ident(name); }
    QString label() const { return schema == QLatin1String("public") ? name : schema + QLatin1Char('.') + name; }
    bool isEmpty() const { return name.isEmpty(); }
};

// One statement as PostgreSQL will take it, with tables named as they are at that point of
// the plan, and what remains to be settled against the catalog.
struct Shape {
    Block block = Block::Everything;
    Work work = Work::Unknown;
    QList<Table> tables;  // the tables it locks
    Table workTable;      // the table whose rows it reads or rewrites
    // Settled against the catalog:
    QString index;            // DROP INDEX: the table is the index's
    QString constraint;       // DROP CONSTRAINT: a relationship locks the other table too
    bool dropsTable = false;  // DROP TABLE: its relationships lock the tables at their other ends
    QString column, newType;  // ALTER COLUMN TYPE: a rewrite unless the old type is binary compatible;
                              // the highest number: read from an index that leads with the column
    QString defaultExpr;      // ADD COLUMN: a volatile default fills every row
    // Names the statement itself changes:
    bool creates = false;
    Table renamedTo;
    QString columnTo;  // RENAME COLUMN column TO columnTo
};

class Reader {
public:
    explicit Reader(const QString& sql) : m_sql(sql), m_tokens(tokenize(sql)) {}

    bool word(const char* w)
    {
        if (m_at < m_tokens.size() && m_tokens[m_at].kind == Token::Word && m_tokens[m_at].text == QLatin1String(w)) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool words(std::initializer_list<const char*> ws)
    {
        const int back = m_at;
        for (const char* w : ws)
            if (!word(w)) {
                m_at = back;
                return false;
            }
        return true;
    }
    QString name()
    {
        if (m_at < m_tokens.size() && m_tokens[m_at].kind == Token::Name)
            return m_tokens[m_at++].text;
        return {};
    }
    Table table()
    {
        const int back = m_at;
        Table t;
        t.schema = name();
        if (!t.schema.isEmpty() && m_at < m_tokens.size() && m_tokens[m_at].text == QLatin1String(".")) {
            ++m_at;
            t.name = name();
        }
        if (t.name.isEmpty()) {
            m_at = back;
            return {};
        }
        return t;
    }
    // Moves past the next word or symbol written so, at any depth; false when there is none.
    bool skipTo(const char* text)
    {
        for (int i = m_at; i < m_tokens.size(); ++i)
            if (m_tokens[i].kind != Token::Name && m_tokens[i].kind != Token::Literal && m_tokens[i].text == QLatin1String(text)) {
                m_at = i + 1;
                return true;
            }
        return false;
    }
    // Moves to the next occurrence of a keyword outside brackets; false when there is none.
    bool seek(const char* w)
    {
        int depth = 0;
        for (int i = m_at; i < m_tokens.size(); ++i) {
            const Token& t = m_tokens[i];
            if (t.kind == Token::Symbol && t.text == QLatin1String("("))
                ++depth;
            else if (t.kind == Token::Symbol && t.text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && t.kind == Token::Word && t.text == QLatin1String(w)) {
                m_at = i + 1;
                return true;
            }
        }
        return false;
    }
    // The statement's text from the reading position to the keyword `until` outside brackets
    // (or the end), and the reading position moved there.
    QString textUntil(const char* until)
    {
        const int from = m_at < m_tokens.size() ? m_tokens[m_at].at : m_sql.size();
        const int back = m_at;
        int end = m_sql.size();
        if (until && seek(until))
            end = m_tokens[m_at - 1].at;
        m_at = back;
        return m_sql.mid(from, end - from).trimmed();
    }
    // Names of the functions an expression calls.
    QStringList calls() const
    {
        QStringList out;
        for (int i = m_at; i + 1 < m_tokens.size(); ++i)
            if (m_tokens[i].kind != Token::Literal && m_tokens[i].kind != Token::Symbol
                && m_tokens[i + 1].text == QLatin1String("(") && m_tokens[i + 1].kind == Token::Symbol)
                out.append(m_tokens[i].kind == Token::Word ? m_tokens[i].text.toLower() : m_tokens[i].text);
        return out;
    }

private:
    QString m_sql;
    QList<Token> m_tokens;
    int m_at = 0;
};

Shape alterTable(Reader& r)
{
    Shape s;
    const Table t = r.table();
    s.tables = {t};
    s.workTable = t;
    s.work = Work::Catalog;
    if (r.words({"RENAME", "TO"})) {
        s.renamedTo = {t.schema, r.name()};
    } else if (r.words({"RENAME", "COLUMN"})) {
        s.column = r.name();
        r.word("TO");
        s.columnTo = r.name();
    } else if (r.words({"RENAME", "CONSTRAINT"}) || r.words({"DROP", "COLUMN"})) {
        // only the catalog
    } else if (r.words({"DROP", "CONSTRAINT"})) {
        s.constraint = r.name();
    } else if (r.words({"ADD", "PRIMARY", "KEY"}) || r.words({"ADD", "UNIQUE"})) {
        s.work = Work::Index;
    } else if (r.words({"ADD", "COLUMN"})) {
        r.name();
        const QString rest = r.textUntil(nullptr);
        if (r.seek("GENERATED")) {
            s.work = Work::Rewrite;  // every row gets its own number or value
        } else if (r.seek("DEFAULT")) {
            s.defaultExpr = r.textUntil(nullptr);
        } else if (rest.contains(QLatin1String("NOT NULL"), Qt::CaseInsensitive)) {
            s.work = Work::Check;
        }
    } else if (r.words({"ALTER", "COLUMN"})) {
        s.column = r.name();
        if (r.word("TYPE")) {
            s.newType = r.textUntil("USING");
            s.work = Work::Rewrite;
        } else if (r.words({"SET", "NOT", "NULL"})) {
            s.work = Work::Check;
        }
        // DROP NOT NULL, SET DEFAULT, DROP DEFAULT, DROP IDENTITY, ADD GENERATED: the catalog
    } else if (r.word("ADD")) {
        if (r.word("CONSTRAINT"))
            r.name();
        if (r.words({"FOREIGN", "KEY"})) {
            // Both tables are kept from writing while the rows of the referencing one are checked.
            r.seek("REFERENCES");
            s.tables.append(r.table());
            s.block = Block::Writes;
            s.work = Work::Check;
        } else if (r.word("CHECK")) {
            s.work = Work::Check;
        } else if (r.words({"PRIMARY", "KEY"}) || r.word("UNIQUE")) {
            s.work = Work::Index;
        } else {
            s.work = Work::Unknown;
        }
    } else {
        s.work = Work::Unknown;
    }
    return s;
}

Shape shapeOf(const QString& sql)
{
    Reader r(sql);
    Shape s;
    if (r.words({"ALTER", "TABLE"}))
        return alterTable(r);
    if (r.words({"CREATE", "TABLE"})) {
        s.creates = true;
        s.block = Block::Nothing;
        s.work = Work::Catalog;
        s.workTable = r.table();
        s.tables = {s.workTable};
    } else if (r.word("CREATE") && (r.words({"UNIQUE", "INDEX"}) || r.word("INDEX"))) {
        // Writing waits while the index reads the table; reading goes on.
        r.seek("ON");
        s.workTable = r.table();
        s.tables = {s.workTable};
        s.block = Block::Writes;
        s.work = Work::Index;
    } else if (r.words({"DROP", "TABLE"})) {
        s.workTable = r.table();
        s.tables = {s.workTable};
        s.dropsTable = true;
        s.work = Work::Catalog;
    } else if (r.words({"DROP", "INDEX"})) {
        s.index = r.table().key();
        s.work = Work::Catalog;
    } else if (r.words({"COMMENT", "ON"})) {
        // Comments take a lock that ordinary reading and writing never wait for.
        s.block = Block::Nothing;
        s.work = Work::Catalog;
    } else if (r.word("SELECT") && r.seek("FROM")) {
        // Moving a sequence past the highest number reads the column (or one entry of an index
        // on it); it adds no lock of note.
        s.workTable = r.table();
        Reader again(sql);
        if (again.skipTo("MAX") && again.skipTo("("))
            s.column = again.name();
        s.tables = {s.workTable};
        s.block = Block::Nothing;
        s.work = Work::Highest;
    }
    return s;
}

// Whether PostgreSQL changes a column's type in the catalog alone: the conversions it knows
// keep every stored value as it is.
bool keepsValues(const QString& was, const QString& now, bool utc)
{
    static const QRegularExpression varchar(QStringLiteral("^character varying(?:\\((\\d+)\\))?$"));
    static const QRegularExpression numeric(QStringLiteral("^numeric(?:\\((\\d+),(\\d+)\\))?$"));
    static const QRegularExpression timestamp(QStringLiteral("^timestamp(\\(\\d+\\))? with(out)? time zone$"));
    const auto vWas = varchar.match(was);
    const auto vNow = varchar.match(now);
    if (vWas.hasMatch() || was == QLatin1String("text")) {
        if (now == QLatin1String("text") || (vNow.hasMatch() && vNow.captured(1).isEmpty()))
            return true;
        if (vNow.hasMatch())  // a longer limit; from text every value must be measured
            return vWas.hasMatch() && !vWas.captured(1).isEmpty() && vWas.captured(1).toInt() <= vNow.captured(1).toInt();
        return false;
    }
    const auto nWas = numeric.match(was);
    const auto nNow = numeric.match(now);
    if (nWas.hasMatch() && nNow.hasMatch()) {
        if (nNow.captured(1).isEmpty())
            return true;
        return !nWas.captured(1).isEmpty() && nWas.captured(2) == nNow.captured(2)
               && nWas.captured(1).toInt() <= nNow.captured(1).toInt();
    }
    // With and without time zone store the same number when the session's zone is UTC.
    const auto tWas = timestamp.match(was);
    const auto tNow = timestamp.match(now);
    return utc && tWas.hasMatch() && tNow.hasMatch() && tWas.captured(1) == tNow.captured(1);
}

// What the catalog says about a relation a plan names.
struct Relation {
    bool exists = false;
    qint64 bytes = 0;
    double rows = -1;  // -1: never counted
    Table owner;       // for an index, its table
    QHash<QString, QString> types;      // column name -> type as PostgreSQL writes it
    QHash<QString, Table> references;    // relationship name -> the table it refers to
    QSet<QString> leading;               // columns an index begins with
};

// What a step needs to know of a table beyond its existence; each costs a catalog lookup.
struct Needs {
    bool types = false;     // a column's type changes
    bool outgoing = false;  // a relationship of it is taken down, or it is
    bool leading = false;   // the highest number of a column is read
};

struct Catalog {
    QHash<QString, Relation> relations;  // by Table::key() or the index's key
    QSet<QString> volatileCalls;
    bool utc = false;
};

bool readCatalog(const QSqlDatabase& db, const QMap<QString, Needs>& names, const QStringList& calls, Catalog* out,
                 QString* error)
{
    QStringList values;
    for (auto it = names.begin(); it != names.end(); ++it)
        values.append(QStringLiteral("(%1, %2, %3, %4)")
                          .arg(db::literal(it.key()), it->types ? QStringLiteral("true") : QStringLiteral("false"),
                               it->outgoing ? QStringLiteral("true") : QStringLiteral("false"),
                               it->leading ? QStringLiteral("true") : QStringLiteral("false")));
    QStringList callValues;
    for (const QString& c : calls)
        callValues.append(db::literal(c));
    // One query for every relation: what an index belongs to, and only where a step needs them,
    // the column types, the relationships and the columns indexes begin with; the session's
    // zone and the volatile functions ride along. Names are resolved once: in the join, every
    // row of pg_class would resolve them again.
    const QString sql = QStringLiteral(
        "WITH r AS (SELECT v.name, to_regclass(v.name) AS id, v.types, v.outgoing, v.leads "
        "  FROM (VALUES %1) v(name, types, outgoing, leads)) "
        "SELECT r.name, c.oid IS NOT NULL, coalesce(tn.nspname, ''), coalesce(t.relname, ''), "
        "CASE WHEN r.types THEN (SELECT json_object_agg(a.attname, format_type(a.atttypid, a.atttypmod)) "
        "  FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped) END, "
        "CASE WHEN r.outgoing THEN (SELECT json_object_agg(k.conname, json_build_array(fn.nspname, f.relname)) "
        "  FROM pg_constraint k JOIN pg_class f ON f.oid = k.confrelid JOIN pg_namespace fn ON fn.oid = f.relnamespace "
        "  WHERE k.conrelid = c.oid AND k.contype = 'f') END, "
        "current_setting('TimeZone') IN ('UTC', 'Etc/UTC', 'GMT', 'Etc/GMT', 'UCT', 'Zulu'), "
        "coalesce((SELECT json_agg(DISTINCT p.proname) FROM pg_proc p WHERE p.provolatile = 'v' AND p.proname IN (%2)), '[]'), "
        "CASE WHEN r.leads THEN (SELECT json_agg(DISTINCT a.attname) FROM pg_index x JOIN pg_attribute a "
        "  ON a.attrelid = x.indrelid AND a.attnum = x.indkey[0] WHERE x.indrelid = c.oid) END "
        "FROM r LEFT JOIN pg_class c ON c.oid = r.id "
        "LEFT JOIN pg_index i ON i.indexrelid = c.oid "
        "LEFT JOIN pg_class t ON t.oid = i.indrelid LEFT JOIN pg_namespace tn ON tn.oid = t.relnamespace "
        "ORDER BY 1")
                            .arg(values.join(QStringLiteral(", ")),
                                 callValues.isEmpty() ? QStringLiteral("NULL") : callValues.join(QStringLiteral(", ")));
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        if (error)
            *error = QStringLiteral("effects: ") + q.lastError().text();
        return false;
    }
    while (q.next()) {
        Relation rel;
        rel.exists = q.value(1).toBool();
        rel.owner = {q.value(2).toString(), q.value(3).toString()};
        const QJsonObject types = QJsonDocument::fromJson(q.value(4).toByteArray()).object();
        for (auto it = types.begin(); it != types.end(); ++it)
            rel.types.insert(it.key(), it.value().toString());
        const auto tables = [&](int column, QHash<QString, Table>* into) {
            const QJsonObject refs = QJsonDocument::fromJson(q.value(column).toByteArray()).object();
            for (auto it = refs.begin(); it != refs.end(); ++it) {
                const QJsonArray pair = it.value().toArray();
                into->insert(it.key(), Table{pair.at(0).toString(), pair.at(1).toString()});
            }
        };
        tables(5, &rel.references);
        out->utc = q.value(6).toBool();
        for (const QJsonValue& f : QJsonDocument::fromJson(q.value(7).toByteArray()).array())
            out->volatileCalls.insert(f.toString());
        for (const QJsonValue& c : QJsonDocument::fromJson(q.value(8).toByteArray()).array())
            rel.leading.insert(c.toString());
        out->relations.insert(q.value(0).toString(), rel);
    }
    // Tables the catalog named (an index's, the other ends of relationships) exist, even where
    // the plan itself does not name them.
    QList<Table> named;
    for (const Relation& rel : std::as_const(out->relations)) {
        named += rel.references.values();
        if (!rel.owner.isEmpty())
            named.append(rel.owner);
    }
    for (const Table& t : named)
        if (!out->relations.contains(t.key()))
            out->relations.insert(t.key(), Relation{true, 0, -1, {}, {}, {}, {}});
    return true;
}

// Sizes cost a look at every file of a table and its indexes, so they are read only for the
// tables whose rows a step reads or rewrites, all in one query.
bool readSizes(const QSqlDatabase& db, const QStringList& names, Catalog* out, QString* error)
{
    QStringList values;
    for (const QString& n : names)
        values.append(QStringLiteral("(%1)").arg(db::literal(n)));
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT v.name, coalesce(pg_total_relation_size(c.oid), 0), coalesce(c.reltuples, -1)::float8 "
                               "FROM (VALUES %1) v(name) LEFT JOIN pg_class c ON c.oid = to_regclass(v.name) ORDER BY 1")
                    .arg(values.join(QStringLiteral(", "))))) {
        if (error)
            *error = QStringLiteral("effects: ") + q.lastError().text();
        return false;
    }
    while (q.next()) {
        Relation& rel = out->relations[q.value(0).toString()];
        rel.bytes = q.value(1).toLongLong();
        rel.rows = q.value(2).toDouble();
    }
    return true;
}

QString listed(const QStringList& names)
{
    if (names.size() < 2)
        return names.value(0);
    return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

QString bytesText(qint64 bytes)
{
    const QLocale en(QLocale::English);
    const auto scaled = [&](double unit, const char* name) {
        const double v = bytes / unit;
        return en.toString(v, 'f', v < 10 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(name);
    };
    if (bytes >= (1LL << 30))
        return scaled(double(1LL << 30), "GB");
    if (bytes >= (1LL << 20))
        return scaled(double(1LL << 20), "MB");
    if (bytes >= 1024)
        return en.toString(bytes / 1024) + QStringLiteral(" kB");
    return en.toString(bytes) + QStringLiteral(" bytes");
}

QString rowsText(double rows)
{
    const QLocale en(QLocale::English);
    if (rows < 0)
        return {};
    if (rows < 0.5)
        return QStringLiteral("no rows");
    const auto big = [&](double unit, const char* name) {
        const double v = rows / unit;
        return QStringLiteral("about %1 %2 rows").arg(en.toString(v, 'f', v < 10 ? 1 : 0), QLatin1String(name));
    };
    if (rows >= 1e9)
        return big(1e9, "billion");
    if (rows >= 1e6)
        return big(1e6, "million");
    const qint64 n = qRound64(rows);
    return QStringLiteral("about %1 %2").arg(en.toString(n), n == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

// One step settled: tables by their labels, sizes from the catalog.
struct Effect {
    Block block = Block::Nothing;
    Work work = Work::Catalog;
    QStringList blocked;   // labels of tables in use that the step blocks
    bool fresh = false;    // the work table is new in this plan
    qint64 bytes = 0;
    double rows = -1;
};

QString lockWords(const Effect& e)
{
    if (e.work == Work::Unknown)
        return QStringLiteral("may block reading and writing the tables it changes");
    if (e.block == Block::Nothing || e.blocked.isEmpty())
        return QStringLiteral("blocks nothing else");
    return (e.block == Block::Everything ? QStringLiteral("blocks reading and writing %1") : QStringLiteral("blocks writing to %1"))
        .arg(listed(e.blocked));
}

QString workWords(const Effect& e)
{
    QString size = QStringLiteral("a table new in this change");
    if (!e.fresh) {
        size = bytesText(e.bytes);
        if (const QString rows = rowsText(e.rows); !rows.isEmpty())
            size += QStringLiteral(", ") + rows;
    }
    switch (e.work) {
    case Work::Catalog: return QStringLiteral("changes only the catalog");
    case Work::Check: return QStringLiteral("reads every row to check it: ") + size;
    case Work::Highest: return QStringLiteral("reads every row to find the highest number: ") + size;
    case Work::Lookup: return QStringLiteral("reads the highest number from an index");
    case Work::Index: return QStringLiteral("reads every row to build the index: ") + size;
    case Work::Rewrite: return QStringLiteral("rewrites the whole table: ") + size;
    case Work::Unknown: break;
    }
    return QStringLiteral("may read or rewrite whole tables");
}

bool touchesRows(Work w)
{
    return w == Work::Check || w == Work::Highest || w == Work::Index || w == Work::Rewrite;
}

} // namespace

bool annotateEffects(const QSqlDatabase& db, Plan& plan, qint64 limitBytes, QString* error)
{
    if (plan.steps.isEmpty())
        return true;
    QList<Shape> shapes;
    shapes.reserve(plan.steps.size());
    for (const Step& s : plan.steps)
        shapes.append(shapeOf(s.sql));

    // Tables are named as the plan has renamed them so far; the catalog knows them by the
    // names they have now. Walking the plan once maps one onto the other.
    QHash<QString, Table> nowOf;    // key at this point of the plan -> table as the catalog has it now
    QHash<QString, QString> columnNow;  // table key now + "\n" + column at this point -> column now
    QSet<QString> dropped;              // table key now + "\n" + constraint: taken down so far
    QList<QSet<QString>> droppedBefore;  // for each DROP TABLE, what was taken down before it
    const auto current = [&](const Table& t) { return nowOf.value(t.key(), t); };
    QList<QList<QPair<Table, Table>>> lockedNow;  // (as the step names it, as the catalog does)
    QList<Table> workNow;
    QMap<QString, Needs> names;
    QStringList calls;
    for (Shape& s : shapes) {
        QList<QPair<Table, Table>> locked;
        for (const Table& t : s.tables)
            if (!t.isEmpty())
                locked.append({t, current(t)});
        const Table work = s.workTable.isEmpty() ? Table{} : current(s.workTable);
        if (s.creates) {
            nowOf.insert(s.workTable.key(), Table{});  // nothing in the catalog yet
        } else if (!s.renamedTo.isEmpty()) {
            nowOf.insert(s.renamedTo.key(), work);
        } else if (!s.columnTo.isEmpty()) {
            const QString at = work.key() + QLatin1Char('\n');
            columnNow.insert(at + s.columnTo, columnNow.value(at + s.column, s.column));
        } else if (!s.column.isEmpty()) {
            const QString at = work.key() + QLatin1Char('\n');
            s.column = columnNow.value(at + s.column, s.column);
        }
        if (!s.constraint.isEmpty())
            dropped.insert(work.key() + QLatin1Char('\n') + s.constraint);
        if (s.dropsTable)
            droppedBefore.append(dropped);
        for (const auto& t : locked)
            if (!t.second.isEmpty())
                names[t.second.key()];
        if (!s.index.isEmpty())
            names[s.index];
        if (!work.isEmpty()) {
            Needs& needs = names[work.key()];
            needs.types = needs.types || !s.newType.isEmpty();
            needs.outgoing = needs.outgoing || !s.constraint.isEmpty() || s.dropsTable;
            needs.leading = needs.leading || s.work == Work::Highest;
        }
        if (!s.defaultExpr.isEmpty()) {
            Reader expr(s.defaultExpr);
            calls += expr.calls();
        }
        lockedNow.append(locked);
        workNow.append(work);
    }
    calls.removeDuplicates();
    Catalog catalog;
    if (!names.isEmpty() || !calls.isEmpty()) {
        if (names.isEmpty())
            names[QStringLiteral("pg_catalog.pg_class")];  // the zone and functions still need a row
        if (!readCatalog(db, names, calls, &catalog, error))
            return false;
    }

    const auto inUse = [&](const Table& t) { return !t.isEmpty() && catalog.relations.value(t.key()).exists; };
    QList<Effect> effects;
    for (int i = 0; i < shapes.size(); ++i) {
        const Shape& s = shapes[i];
        QList<QPair<Table, Table>> locked = lockedNow[i];
        const Table work = workNow[i];
        Effect e;
        e.block = s.block;
        e.work = s.work;
        if (!s.index.isEmpty()) {
            const Table owner = catalog.relations.value(s.index).owner;
            locked.append({owner, owner});
        }
        if (!s.constraint.isEmpty() && inUse(work)) {
            const Relation& rel = catalog.relations[work.key()];
            if (rel.references.contains(s.constraint)) {
                const Table other = rel.references.value(s.constraint);
                locked.append({other, other});
            }
        }
        if (s.dropsTable && inUse(work)) {
            // Its relationships still there go with the table, and with them the checks on the
            // tables they refer to. (Relationships to it are always taken down before.)
            const QSet<QString> gone = droppedBefore.takeFirst();
            const Relation& rel = catalog.relations[work.key()];
            for (auto it = rel.references.begin(); it != rel.references.end(); ++it)
                if (!gone.contains(work.key() + QLatin1Char('\n') + it.key()))
                    locked.append({it.value(), it.value()});
        } else if (s.dropsTable) {
            droppedBefore.removeFirst();
        }
        if (e.work == Work::Highest && inUse(work) && catalog.relations[work.key()].leading.contains(s.column))
            e.work = Work::Lookup;
        if (!s.newType.isEmpty() && inUse(work)) {
            const QString was = catalog.relations.value(work.key()).types.value(s.column);
            if (keepsValues(was, s.newType, catalog.utc))
                e.work = Work::Catalog;
        }
        if (!s.defaultExpr.isEmpty()) {
            Reader expr(s.defaultExpr);
            const QStringList called = expr.calls();
            e.work = std::any_of(called.begin(), called.end(), [&](const QString& c) { return catalog.volatileCalls.contains(c); })
                         ? Work::Rewrite
                         : Work::Catalog;
        }
        for (const auto& [named, now] : locked)
            if (inUse(now) && !e.blocked.contains(named.label()))
                e.blocked.append(named.label());
        e.fresh = !inUse(work);
        effects.append(e);
    }
    QStringList sized;
    for (int i = 0; i < effects.size(); ++i)
        if (!effects[i].fresh && touchesRows(effects[i].work))
            sized.append(workNow[i].key());
    sized.removeDuplicates();
    if (!sized.isEmpty() && !readSizes(db, sized, &catalog, error))
        return false;
    for (int i = 0; i < effects.size(); ++i) {
        if (effects[i].fresh)
            continue;
        const Relation& rel = catalog.relations[workNow[i].key()];
        effects[i].bytes = rel.bytes;
        effects[i].rows = rel.rows;
    }

    // The summary names the heaviest step that keeps a table in use blocked: locks are held
    // until the whole change commits, so that is what people wait for longest.
    int heaviest = -1;
    bool anyBlock = false;
    for (int i = 0; i < effects.size(); ++i) {
        const Effect& e = effects[i];
        Step& step = plan.steps[i];
        step.locks = lockWords(e);
        step.work = workWords(e);
        const bool blocks = e.block != Block::Nothing && !e.blocked.isEmpty();
        anyBlock = anyBlock || blocks;
        if (touchesRows(e.work) && !e.fresh) {
            if (blocks && (heaviest < 0 || e.bytes > effects[heaviest].bytes
                           || (e.bytes == effects[heaviest].bytes && e.work == Work::Rewrite)))
                heaviest = i;
            if (e.bytes > limitBytes)
                plan.warnings.append(warning(WarningLevel::Lock,
                                             QStringLiteral("\u201c%1\u201d %2 while it %3.").arg(step.say, step.locks, step.work)));
        }
    }
    if (heaviest >= 0) {
        const Effect& e = effects[heaviest];
        plan.summary = QStringLiteral("The longest block: %1, while %2 %3.")
                           .arg(listed(e.blocked), bytesText(e.bytes),
                                e.work == Work::Rewrite ? QStringLiteral("are rewritten") : QStringLiteral("are read"));
    } else if (anyBlock) {
        plan.summary = QStringLiteral("No step reads or rewrites a whole table, so tables are blocked only for a moment.");
    } else {
        plan.summary = QStringLiteral("No table in use is blocked.");
    }
    return true;
}

} // namespace quarn::model
