/*
 * Runs one mdbtools program as a child process and collects its standard output. The child gets
 * the system environment with a UTF-8 locale and, when tools.libDir is set, a library search path.
 * Output is drained while the program runs, with the timeout applied to each wait for new output;
 * a failure to start, a timeout, a crash or a nonzero exit code all give an empty array, with the
 * reason set through failed().
 */
#include "model/AccessTools.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace quarn::model {

namespace {

// Ten seconds for the program to start.
constexpr int kStartMs = 10000;
constexpr int kMaxMessage = 300;

QByteArray failed(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return QByteArray();
}

} // namespace

QByteArray run(const AccessTools& tools, const QString& program, const QStringList& args,
               QString* error, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // mdbtools writes names in the locale's encoding; the callers read UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!tools.libDir.isEmpty())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), tools.libDir);
    child.setProcessEnvironment(env);
    child.start(tools.binDir + QLatin1Char('/') + program, args);
    if (!child.waitForStarted(kStartMs))
        return failed(error, QStringLiteral("%1 could not be started: is mdbtools installed?").arg(program));
    // Closing standard input lets a program that reads it see end of input at once instead of
    // waiting.
    child.closeWriteChannel();

    QByteArray out;
    while (child.state() != QProcess::NotRunning) {
        // The limit bounds each silent stretch, so a long export that keeps writing is never cut.
        if (!child.waitForReadyRead(timeoutMs) && child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            return failed(error, QStringLiteral("%1 took too long").arg(program));
        }
        out += child.readAllStandardOutput();
    }
    // Collects what arrived between the last read in the loop and the end of the process.
    out += child.readAllStandardOutput();

    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return out;
    // Standard error is read once at the end, trimmed and cut to kMaxMessage characters.
    const QString why = QString::fromUtf8(child.readAllStandardError()).trimmed().left(kMaxMessage);
    return failed(error, QStringLiteral("%1 could not read the file: %2").arg(program, why));
}

} // namespace quarn::model
