/*
 * Runs the install without a window. It reads the settings from command-line options and takes the
 * new sign-in password from the first line of standard input. It then drives Engine synchronously,
 * printing its progress and log signals as they come. It returns 0 on success, 1 when the engine
 * fails and 2 when no long enough password was given.
 */
#include "FrontEnds.h"

#include "Engine.h"
#include "InstallTexts.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace installer {

namespace {

constexpr int kMinPassword = 12;

void say(FILE* stream, const QString& text)
{
    // Flushed each time so a step appears at once even when the stream is a pipe.
    fputs(text.toLocal8Bit().constData(), stream);
    fflush(stream);
}

QString firstInputLine()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    QByteArray line = in.readLine();
    // Strips both "\n" and "\r\n" endings; spaces at the end of a password are kept.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

int installInConsole(const QCommandLineParser& args)
{
    const QString user = qEnvironmentVariable("USER");
    Settings s;
    // A relative folder would end up relative in the unit, which systemd refuses.
    s.dir = QDir::cleanPath(QFileInfo(args.value(QStringLiteral("dir"))).absoluteFilePath());
    s.port = args.value(QStringLiteral("port")).toInt();
    s.pgPort = args.value(QStringLiteral("pg-port")).toInt();
    // Without --pg-host, the first folder in which a PostgreSQL socket is found.
    s.host = args.isSet(QStringLiteral("pg-host")) ? args.value(QStringLiteral("pg-host")) : Engine::socketDir();
    s.user = args.isSet(QStringLiteral("pg-user")) ? args.value(QStringLiteral("pg-user")) : user;
    // Taken from an environment variable, so the PostgreSQL password does not appear among the
    // process's arguments.
    s.password = qEnvironmentVariable("QUARN_PG_PASSWORD");
    s.dbname = args.value(QStringLiteral("database"));
    s.update = Engine::installedAt(s.dir);
    if (s.update) {
        // The configuration stays, and with it the port the server answers at.
        s.port = Engine::installedPort(s.dir);
    } else {
        // Only a new install creates a sign-in; an update leaves the existing ones alone and reads
        // no password.
        s.account = args.isSet(QStringLiteral("account")) ? args.value(QStringLiteral("account")) : user;
        s.accountPassword = firstInputLine();
        if (s.accountPassword.size() < kMinPassword) {
            say(stderr, QStringLiteral("give the sign-in password (12 characters or more) on standard input\n"));
            return 2;
        }
    }

    Engine engine;
    bool succeeded = false;
    // Connected before run, which emits every signal before it returns, so succeeded is set by the
    // time it is read.
    QObject::connect(&engine, &Engine::progress, [](const QString& step, int) { say(stdout, step + QLatin1Char('\n')); });
    QObject::connect(&engine, &Engine::log, [](const QString& line) { say(stdout, QStringLiteral("  ") + line + QLatin1Char('\n')); });
    QObject::connect(&engine, &Engine::finished, [&succeeded, &s](bool ok, const QString& message) {
        succeeded = ok;
        if (ok)
            say(stdout, QStringLiteral("Quarnel runs at %1\n").arg(address(s.port)));
        else
            say(stderr, message + QLatin1Char('\n'));
    });
    engine.run(s);
    return succeeded ? 0 : 1;
}

} // namespace installer
