/*
 * Fits names into PostgreSQL's byte limit and trims server error messages for display. cutName
 * drops whole characters from the end until the UTF-8 form fits. constraintName keeps the suffix
 * whole and cuts only the base.
 */
#include "common/Postgres.h"

#include <QRegularExpression>
#include <QSqlError>

namespace quarn::pg {

namespace {

constexpr int kMaxErrorText = 300;

} // namespace

QString cutName(const QString& name, int bytes)
{
    QString cut = name;
    while (!cut.isEmpty() && cut.toUtf8().size() > bytes) {
        // Whole characters only: half a surrogate pair is not a name PostgreSQL can store.
        const bool pair = cut.size() > 1 && cut.back().isLowSurrogate() && cut.at(cut.size() - 2).isHighSurrogate();
        cut.chop(pair ? 2 : 1);
    }
    return cut;
}

QString constraintName(const QString& base, const QString& suffix)
{
    // For example, a 70-byte base with the suffix "_fkey" (5 bytes) is cut to 58 bytes, giving 63
    // bytes in all.
    return cutName(base, qMax(0, kMaxNameBytes - int(suffix.toUtf8().size()))) + suffix;
}

QString firstLine(const QString& message)
{
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL):\\s*"));
    return message.trimmed().section(QLatin1Char('\n'), 0, 0).remove(severity).left(kMaxErrorText);
}

QString firstLine(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return firstLine(text.isEmpty() ? error.text() : text);
}

} // namespace quarn::pg
