/*
 * Checks the collected settings before any file is written from them: every text field is scanned
 * for control characters, then the install folder alone for quotes and backslashes. The first
 * problem found is returned as a message naming the field.
 */
#include "SafeSettings.h"

#include <QList>

namespace installer {

namespace {

bool hasControl(const QString& text)
{
    // Counts C0 controls, DEL, the C1 range and the Unicode line and paragraph separators, e.g. a
    // tab (0x09) or U+2028.
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

} // namespace

QString unsafeSetting(const Settings& s)
{
    // The order of this list decides which field is reported when several fail.
    const QList<std::pair<QString, QString>> texts{
        {QStringLiteral("install folder"), s.dir},
        {QStringLiteral("PostgreSQL host"), s.host},
        {QStringLiteral("PostgreSQL user name"), s.user},
        {QStringLiteral("PostgreSQL password"), s.password},
        {QStringLiteral("database name"), s.dbname},
        {QStringLiteral("sign-in name"), s.account},
        {QStringLiteral("sign-in password"), s.accountPassword},
    };
    for (const auto& [what, text] : texts) {
        if (hasControl(text))
            return QStringLiteral("The %1 must not contain control characters such as line breaks or tabs.").arg(what);
    }
    // Only the folder is checked for these, since it becomes the program path of the unit's
    // ExecStart.
    if (s.dir.contains(QLatin1Char('\'')) || s.dir.contains(QLatin1Char('"')) || s.dir.contains(QLatin1Char('\\')))
        return QStringLiteral("The install folder must not contain quotes or backslashes: systemd cannot start a "
                              "program from such a folder.");
    return QString();
}

} // namespace installer
