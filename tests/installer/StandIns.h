#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// This machine has no systemd user manager and no desktop. These stand-ins go first on PATH:
// each records its arguments in $HOME/<name>.calls; systemctl's "restart" starts the unit's
// ExecStart line in the background (its output in $HOME/quarn.log, its process id in
// $HOME/quarn.pid), "stop" and "disable" end it; journalctl prints the tail of that log.
namespace standins {

inline const char* kSystemctl = R"(#!/bin/sh
echo "$*" >> "$HOME/systemctl.calls"
unit="$HOME/.config/systemd/user/quarnel.service"
stop() {
  [ -f "$HOME/quarn.pid" ] || return 0
  pid=$(cat "$HOME/quarn.pid"); rm -f "$HOME/quarn.pid"
  kill "$pid" 2>/dev/null
  # Gone, or a zombie nobody reaps: either way its port is free.
  n=0; while [ $n -lt 100 ] && kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do
    sleep 0.05; n=$((n + 1)); done
}
case "$*" in
  *restart*)
    stop
    # systemd reads "%%" as one "%"; the rest of its quoting reads as the shell's.
    line=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/%%/%/g')
    eval "set -- $line"
    "$@" </dev/null >>"$HOME/quarn.log" 2>&1 &
    echo $! > "$HOME/quarn.pid" ;;
  *stop*|*disable*) stop ;;
esac
exit 0
)";

inline const char* kJournalctl = R"(#!/bin/sh
echo "$*" >> "$HOME/journalctl.calls"
tail -n 8 "$HOME/quarn.log"
)";

inline const char* kUpdateDesktopDatabase = R"(#!/bin/sh
echo "$*" >> "$HOME/update-desktop-database.calls"
)";

inline bool writeProgram(const QString& path, const char* text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes the stand-ins into `bin` and returns an environment with them first on PATH and
// HOME set to `home`.
inline QProcessEnvironment install(const QString& bin, const QString& home)
{
    QDir().mkpath(bin);
    QDir().mkpath(home);
    writeProgram(bin + "/systemctl", kSystemctl);
    writeProgram(bin + "/journalctl", kJournalctl);
    writeProgram(bin + "/update-desktop-database", kUpdateDesktopDatabase);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("HOME", home);
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("USER", "tester");
    env.remove("QUARN_PG_PASSWORD");
    return env;
}

} // namespace standins
