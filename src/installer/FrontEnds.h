#pragma once

#include <QString>

class QCommandLineParser;

// The two ways to use the installer without someone at the window.
namespace installer {

// Installs from the command line's options; the sign-in password is the first line of standard
// input. Returns the process exit code.
int installInConsole(const QCommandLineParser& args);

// Saves pictures of the first wizard pages as PNG files in `folder`; installs nothing.
int saveScreenshots(const QString& folder);

} // namespace installer
