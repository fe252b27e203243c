#include "common/Db.h"
#include "model/planner/DiffModel.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quarn::model::planner {

namespace {

// Every text of a JSON array in one query, answers in the order asked; %1 is the modifier.
const QString kTypes = QStringLiteral(
    "SELECT format_type(to_regtype(t), %1) FROM json_array_elements_text(?::json) WITH ORDINALITY AS x(t, n) "
    "ORDER BY n");

} // namespace

bool isNew(const QString& id)
{
    return id.startsWith(QLatin1String("new"));
}

QString label(const Table& table)
{
    return table.schema == QLatin1String("public") ? table.name : table.schema + QLatin1Char('.') + table.name;
}

QString qualified(const QString& schema, const QString& name)
{
    return db::ident(schema) + QLatin1Char('.') + db::ident(name);
}

QString rows(qint64 n, const QString& one, const QString& many)
{
    if (n > 1000000)
        return QStringLiteral("more than a million ") + many;
    return QLocale(QLocale::English).toString(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

bool sameIds(const QStringList& a, const QStringList& b)
{
    // Keys and constraints have a few columns each: a scan needs no set, but a list made
    // long on purpose must not take time by its square.
    constexpr qsizetype kScanned = 8;
    if (a.size() > kScanned || b.size() > kScanned)
        return QSet<QString>(a.cbegin(), a.cend()) == QSet<QString>(b.cbegin(), b.cend());
    const auto within = [](const QStringList& some, const QStringList& all) {
        return std::all_of(some.cbegin(), some.cend(), [&all](const QString& id) { return all.contains(id); });
    };
    return within(a, b) && within(b, a);
}

QString describeType(const QString& type)
{
    static const QRegularExpression varchar(QStringLiteral("^character varying\\((\\d+)\\)$"));
    static const QRegularExpression numeric(QStringLiteral("^numeric\\((\\d+),(\\d+)\\)$"));
    if (const auto m = varchar.match(type); m.hasMatch())
        return QStringLiteral("Short Text (%1 characters)").arg(m.captured(1));
    if (type == QLatin1String("numeric(19,4)"))
        return QStringLiteral("Currency");
    if (const auto m = numeric.match(type); m.hasMatch())
        return QStringLiteral("Decimal (%1 digits, %2 after the point)").arg(m.captured(1), m.captured(2));
    static const QHash<QString, QString> names = {
        {QStringLiteral("text"), QStringLiteral("Long Text")},
        {QStringLiteral("character varying"), QStringLiteral("Long Text")},
        {QStringLiteral("integer"), QStringLiteral("Number")},
        {QStringLiteral("smallint"), QStringLiteral("Number")},
        {QStringLiteral("bigint"), QStringLiteral("Large Number")},
        {QStringLiteral("double precision"), QStringLiteral("Number (decimal)")},
        {QStringLiteral("real"), QStringLiteral("Number (decimal)")},
        {QStringLiteral("timestamp with time zone"), QStringLiteral("Date/Time")},
        {QStringLiteral("timestamp without time zone"), QStringLiteral("Date/Time")},
        {QStringLiteral("date"), QStringLiteral("Date")},
        {QStringLiteral("boolean"), QStringLiteral("Yes/No")},
        {QStringLiteral("bytea"), QStringLiteral("Attachment (bytes)")},
    };
    return names.value(type, type);
}

QString actionSql(const QString& word)
{
    static const QHash<QString, QString> actions = {
        {QStringLiteral("no action"), QStringLiteral("NO ACTION")},
        {QStringLiteral("restrict"), QStringLiteral("RESTRICT")},
        {QStringLiteral("cascade"), QStringLiteral("CASCADE")},
        {QStringLiteral("set null"), QStringLiteral("SET NULL")},
        {QStringLiteral("set default"), QStringLiteral("SET DEFAULT")},
    };
    return actions.value(word);
}

TypeLookup typeLookup(const QString& text, int serverVersion)
{
    // Version 17 reads the modifier itself; older servers only know the bare type name, so
    // the modifier is taken off before asking and put back into the answer.
    if (serverVersion >= 170000)
        return {kTypes.arg(QStringLiteral("to_regtypemod(t)")), text, QString()};
    static const QRegularExpression parenthesised(QStringLiteral("\\(.*\\)"));
    static const QRegularExpression modifier(QStringLiteral("\\([\\d\\s,]+\\)"));
    QString bare = text;
    bare.remove(parenthesised);
    QString mod = modifier.match(text).captured(0);
    mod.remove(QRegularExpression(QStringLiteral("\\s")));
    return {kTypes.arg(QStringLiteral("NULL")), bare, mod};
}

QString withModifier(const QString& canonical, const QString& modifier)
{
    if (modifier.isEmpty())
        return canonical;
    // PostgreSQL writes the modifier before an array's brackets and right after the first
    // word of the time types: character varying(20)[], timestamp(3) with time zone.
    if (canonical.endsWith(QLatin1String("[]")))
        return withModifier(canonical.chopped(2), modifier) + QStringLiteral("[]");
    if (canonical.startsWith(QLatin1String("timestamp ")) || canonical.startsWith(QLatin1String("time ")))
        return canonical.section(QLatin1Char(' '), 0, 0) + modifier + QLatin1Char(' ')
            + canonical.section(QLatin1Char(' '), 1);
    return canonical + modifier;
}

QString commentText(QString text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    return text.replace(lineBreak, QStringLiteral(" "));
}

} // namespace quarn::model::planner
