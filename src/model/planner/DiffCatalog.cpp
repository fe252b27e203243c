#include "model/planner/DiffModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>

// What the planner needs to know of the server, asked before planning: the server's own
// spelling of every type the draft changes or adds, and which schemas of new tables exist.
namespace quarn::model::planner {

namespace {

constexpr int kMaxTypeText = 120;

QString jsonArray(const QStringList& texts)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

int serverVersion(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    const int version = q.exec(QStringLiteral("SHOW server_version_num")) && q.next() ? q.value(0).toInt() : 0;
    return version == 0 ? 1 : version;  // 1: could not be read
}

// The answers in the order of `lookups`, or nothing when the query failed as a whole.
std::optional<QStringList> askTypes(const QSqlDatabase& db, const QList<TypeLookup>& lookups)
{
    QStringList bound;
    for (const TypeLookup& lookup : lookups)
        bound.append(lookup.bound);
    QSqlQuery q(db);
    q.prepare(lookups.first().sql);
    q.addBindValue(jsonArray(bound));
    if (!q.exec())
        return std::nullopt;
    QStringList answers;
    for (int i = 0; q.next() && i < lookups.size(); ++i)
        answers.append(q.isNull(0) ? QString() : withModifier(q.value(0).toString(), lookups.at(i).modifier));
    return answers;
}

// A rule whose text changed is asked about; only texts that are one expression each go
// into the SQL that asks.
void askRule(QList<RulePair>& rules, const Table& table, const QString& was, const QString& now)
{
    if (was.isEmpty() || now.isEmpty() || was == now || !singleExpression(was) || !singleExpression(now))
        return;
    rules.append(RulePair{table.id, qualified(table.schema, table.name), was, now});
}

} // namespace

bool typeShaped(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_ .\"]*(\\(\\s*\\d+\\s*(,\\s*\\d+\\s*)?\\))?[A-Za-z ]*(\\[\\])?$"));
    return text.size() <= kMaxTypeText && shape.match(text).hasMatch();
}

QHash<QString, QString> resolveTypes(const QSqlDatabase& db, const QStringList& texts)
{
    QHash<QString, QString> types;
    QStringList asked;
    for (const QString& text : texts)
        if (typeShaped(text) && !asked.contains(text))
            asked.append(text);
    if (asked.isEmpty())
        return types;
    const int version = serverVersion(db);
    QList<TypeLookup> lookups;
    for (const QString& text : std::as_const(asked))
        lookups.append(typeLookup(text, version));
    // A text the server cannot even read fails the whole query; then each is asked alone,
    // so that only that one is refused.
    std::optional<QStringList> answers = askTypes(db, lookups);
    if (!answers) {
        answers.emplace();
        for (const TypeLookup& lookup : std::as_const(lookups))
            answers->append(askTypes(db, {lookup}).value_or(QStringList()).value(0));
    }
    for (int i = 0; i < asked.size() && i < answers->size(); ++i)
        if (!answers->at(i).isEmpty())
            types.insert(asked.at(i), answers->at(i));
    return types;
}

Catalog lookUp(const QSqlDatabase& db, const Model& current, const Model& draft)
{
    QStringList texts;
    QStringList schemas;
    QList<RulePair> rules;
    for (const Table& t : draft.tables) {
        const Table* cur = current.table(t.id);
        if (!cur && !schemas.contains(t.schema))
            schemas.append(t.schema);
        for (const Column& c : t.columns) {
            // An unchanged type is left as the database printed it.
            const Column* was = cur ? cur->column(c.id) : nullptr;
            if (!was || was->type != c.type)
                texts.append(c.type);
            if (was)
                askRule(rules, *cur, was->check.expression, c.check.expression);
        }
        if (cur)
            for (const Rule& r : t.checks)
                if (const Rule* before = cur->rule(r.id))
                    askRule(rules, *cur, before->expression, r.expression);
    }

    Catalog catalog;
    catalog.types = resolveTypes(db, texts);
    catalog.sameRules = sameRules(db, rules);
    if (!schemas.isEmpty()) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT nspname FROM pg_namespace WHERE nspname IN "
                                 "(SELECT json_array_elements_text(?::json)) ORDER BY nspname"));
        q.addBindValue(jsonArray(schemas));
        if (q.exec())
            while (q.next())
                catalog.schemas.insert(q.value(0).toString());
    }
    return catalog;
}

} // namespace quarn::model::planner
