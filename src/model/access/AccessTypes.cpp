/*
 * Turns the type text and default text that mdbtools prints for an Access field into a PostgreSQL
 * column type and default expression. mapType tests a fixed sequence of patterns and exact names
 * and returns both the PostgreSQL type and the label Access users know; an unknown type gives no
 * value and is handed back as a note. mapDefault takes the type mapType chose and turns a default
 * into a literal, a keyword or a function call, or into an empty string when it does not recognise
 * it.
 */
#include "model/access/AccessTypes.h"

#include "common/Db.h"

#include <QRegularExpression>

namespace quarn::model {

namespace {

// Captures the length, so "Text (50)" becomes character varying(50).
const QRegularExpression kText(QStringLiteral("^Text\\s*\\((\\d+)\\)$"));
// Captures precision and scale, so "Numeric (18, 2)" becomes numeric(18,2).
const QRegularExpression kNumeric(QStringLiteral("^Numeric\\s*\\((\\d+),\\s*(\\d+)\\)$"));
// Optional minus, digits and an optional fraction: "-3.5" matches, while "+3" and "1e3" do not.
const QRegularExpression kNumber(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
// The whole text in double or single quotes, with the quote doubled inside; group 1 holds a
// double-quoted body and group 2 a single-quoted one.
const QRegularExpression kQuoted(QStringLiteral("^\"((?:[^\"]|\"\")*)\"$|^'((?:[^']|'')*)'$"));

} // namespace

std::optional<Mapped> mapType(const QString& access, QString* note)
{
    // First rule that fits wins, so the order of these tests matters.
    if (const auto m = kText.match(access); m.hasMatch())
        return Mapped{QStringLiteral("character varying(%1)").arg(m.captured(1)), QStringLiteral("Short Text")};
    // Prefix tests here and below accept any suffix mdbtools adds after the type name.
    if (access.startsWith(QLatin1String("Memo")))
        return Mapped{QStringLiteral("text"), QStringLiteral("Long Text")};
    // Byte, Integer and Long Integer all become integer.
    if (access == QLatin1String("Long Integer") || access == QLatin1String("Integer") || access == QLatin1String("Byte"))
        return Mapped{QStringLiteral("integer"), QStringLiteral("Number")};
    if (access == QLatin1String("BigInt") || access.startsWith(QLatin1String("Large Number")))
        return Mapped{QStringLiteral("bigint"), QStringLiteral("Large Number")};
    if (access == QLatin1String("Single"))
        return Mapped{QStringLiteral("real"), QStringLiteral("Number (decimal)")};
    if (access == QLatin1String("Double"))
        return Mapped{QStringLiteral("double precision"), QStringLiteral("Number (decimal)")};
    if (access == QLatin1String("Currency"))
        return Mapped{QStringLiteral("numeric(19,4)"), QStringLiteral("Currency")};
    if (const auto m = kNumeric.match(access); m.hasMatch())
        return Mapped{QStringLiteral("numeric(%1,%2)").arg(m.captured(1), m.captured(2)), QStringLiteral("Decimal")};
    if (access.startsWith(QLatin1String("DateTime")) || access.startsWith(QLatin1String("Date/Time")))
        return Mapped{QStringLiteral("timestamp without time zone"), QStringLiteral("Date/Time")};
    if (access == QLatin1String("Boolean"))
        return Mapped{QStringLiteral("boolean"), QStringLiteral("Yes/No")};
    if (access.startsWith(QLatin1String("OLE")) || access.startsWith(QLatin1String("Binary")))
        return Mapped{QStringLiteral("bytea"), QStringLiteral("Attachment (bytes)")};
    if (access == QLatin1String("Replication ID"))
        return Mapped{QStringLiteral("uuid"), QStringLiteral("uuid")};
    // The note is written only when no rule fits.
    if (note)
        *note = access;
    return std::nullopt;
}

QString mapDefault(const QString& d, const QString& type)
{
    // A leading "=" is dropped, so "=5" is read as "5".
    QString text = d.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        text = text.mid(1).trimmed();
    if (text.isEmpty())
        return QString();

    // Only the listed yes and no words carry over, including -1 for true; any other text on a
    // boolean gives no default.
    if (type == QLatin1String("boolean")) {
        const QRegularExpression yes(QStringLiteral("^(yes|true|-1|on)$"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression no(QStringLiteral("^(no|false|0|off)$"), QRegularExpression::CaseInsensitiveOption);
        if (yes.match(text).hasMatch())
            return QStringLiteral("true");
        if (no.match(text).hasMatch())
            return QStringLiteral("false");
        return QString();
    }
    if (kNumber.match(text).hasMatch()) {
        // A number on a text column goes through db::literal, while on any other type it is copied
        // as written.
        const bool textual = type.startsWith(QLatin1String("character")) || type == QLatin1String("text");
        return textual ? db::literal(text) : text;
    }
    if (const auto m = kQuoted.match(text); m.hasMatch()) {
        // capturedStart is -1 for group 1 when the single-quoted alternative matched.
        const bool doubleQuoted = m.capturedStart(1) >= 0;
        const QString quote = doubleQuoted ? QStringLiteral("\"") : QStringLiteral("'");
        QString inner = m.captured(doubleQuoted ? 1 : 2);
        // Doubled quotes are undone before quoting for PostgreSQL: 'It''s' gives It's.
        inner.replace(quote + quote, quote);
        return db::literal(inner);
    }
    // Now() and Date() match without regard to case; any other expression has no default.
    if (text.compare(QLatin1String("Now()"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("now()");
    if (text.compare(QLatin1String("Date()"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("CURRENT_DATE");
    return QString();
}

} // namespace quarn::model
