/*
 * Builds the text of the systemd user unit, the menu entry and the uninstall script, quoting each
 * value for the syntax it lands in. `systemdWord` escapes systemd's "%" specifiers, and "$" except
 * in the program, and double-quotes a word only when it is empty or holds a space, tab, quote or
 * backslash; `shellQuote` always single-quotes for sh.
 */
#include "InstallTexts.h"

#include <algorithm>

namespace installer {

namespace {

// For example "/home/u/a b%" gains "%%" and, because of the space, comes back as "/home/u/a b%%"
// in double quotes.
QString systemdWord(const QString& text, bool program)
{
    // "%" specifiers are expanded anywhere on the line, quoted or not.
    QString word = text;
    word.replace(QLatin1Char('%'), QLatin1String("%%"));
    if (!program)
        word.replace(QLatin1Char('$'), QLatin1String("$$"));
    // Quotes open a quoted part even inside a word, and backslashes start escapes.
    static const QString special = QStringLiteral(" \t\"'\\");
    // An empty word is not plain, so it comes back as a pair of double quotes.
    const bool plain = !word.isEmpty()
        && std::none_of(word.cbegin(), word.cend(), [](QChar c) { return special.contains(c); });
    if (plain)
        return word;
    // Backslashes are doubled first, so the backslash added before each quote is not doubled
    // again.
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

} // namespace

QString systemdQuote(const QString& text)
{
    return systemdWord(text, false);
}

QString systemdProgram(const QString& path)
{
    return systemdWord(path, true);
}

QString shellQuote(const QString& text)
{
    QString word = text;
    // Each ' closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    word.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + word + QLatin1Char('\'');
}

QString address(int port)
{
    return QStringLiteral("http://localhost:%1/").arg(port);
}

QString unitText(const QString& program, const QString& config)
{
    return QStringLiteral("[Unit]\nDescription=Quarnel (design PostgreSQL databases in your browser)\n"
                          "After=network.target\n\n[Service]\nExecStart=%1 -c %2\nRestart=on-failure\n"
                          "RestartSec=3\n\n[Install]\nWantedBy=default.target\n")
        .arg(systemdProgram(program), systemdQuote(config));
}

QString desktopText(const QString& url, const QString& icon)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Quarnel\n"
                          "Comment=Design PostgreSQL databases the way you did in Access\n"
                          "Exec=xdg-open %1\nIcon=%2\nCategories=Development;Database;\nTerminal=false\n")
        .arg(url, icon);
}

QString uninstallText(const QString& dbname, const QString& unitFile, const QString& desktopFile,
                      const QString& dir)
{
    // One `arg` call fills all four places in a single pass, so a "%1" inside a value is not taken
    // for a later placeholder. The stderr redirect hides systemctl's complaint when the unit is
    // not enabled.
    return QStringLiteral("#!/bin/sh\n# Removes Quarnel from this account. Its database (with your sign-ins "
                          "and diagram layouts)\n# stays; remove that too with:  dropdb %1\n"
                          "systemctl --user disable --now quarnel.service 2>/dev/null\nrm -f %2 %3\n"
                          "systemctl --user daemon-reload\nrm -rf %4\n"
                          "echo 'Quarnel is removed. Its database is still there.'\n")
        .arg(shellQuote(dbname), shellQuote(unitFile), shellQuote(desktopFile), shellQuote(dir));
}

} // namespace installer
