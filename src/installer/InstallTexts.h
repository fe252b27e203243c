#pragma once

#include <QString>

// The files the installer writes outside the payload, as text, with the quoting each needs.
namespace installer {

// An argument on a systemd command line: unchanged when it needs nothing, else double-quoted.
QString systemdQuote(const QString& text);
// The program of a systemd command line, quoted the same way except for "$": systemd
// substitutes no variables in it, so a doubled "$" would stay doubled.
QString systemdProgram(const QString& path);
// A word for sh: always single-quoted.
QString shellQuote(const QString& text);

// The server's address on this computer, e.g. "http://localhost:8096/".
QString address(int port);

QString unitText(const QString& program, const QString& config);
QString desktopText(const QString& url, const QString& icon);
QString uninstallText(const QString& dbname, const QString& unitFile, const QString& desktopFile,
                      const QString& dir);

} // namespace installer
