/*
 * Finds and runs the mdbtools programs as child processes. runEach starts a program with a UTF-8
 * locale and, when libDir is set, that folder as LD_LIBRARY_PATH, then streams its standard output
 * in pieces to a callback while enforcing a limit on silence. run builds on runEach by gathering
 * the pieces into one array. missingTools checks for the programs before any run, and toolArgs
 * puts "--" between options and operands.
 */
#include "model/access/AccessTools.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace quarn::model {

namespace {

// Time allowed for the program to start, kept apart from the caller's silence limit.
constexpr int kStartMs = 10000;
constexpr int kMaxMessage = 300;

// Lets callers fail in one line with `return failed(...)`; a null error pointer is allowed.
bool failed(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString notStarted(const QString& program)
{
    return QStringLiteral("%1 could not be started: is mdbtools installed?").arg(program);
}

void stop(QProcess* child)
{
    child->kill();
    // Waits after the kill so the child has ended before its QProcess goes out of scope.
    child->waitForFinished();
}

} // namespace

QStringList toolArgs(const QStringList& options, const QStringList& operands)
{
    return options + QStringList{QStringLiteral("--")} + operands;
}

QString missingTools(const AccessTools& tools)
{
    // Checks only the executable bit, without running anything, and reports just the first program
    // that is missing.
    for (const char* program : {"mdb-schema", "mdb-count", "mdb-export"}) {
        if (!QFileInfo(tools.binDir + QLatin1Char('/') + QLatin1String(program)).isExecutable())
            return notStarted(QLatin1String(program));
    }
    return {};
}

bool runEach(const AccessTools& tools, const QString& program, const QStringList& args,
             const std::function<bool(const QByteArray&)>& consume, QString* error, int timeoutMs)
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
        return failed(error, notStarted(program));
    // Closes the child's input so a program that reads standard input sees end of file instead of
    // waiting.
    child.closeWriteChannel();

    // An empty read counts as success, so a wake-up with no new output never reaches consume.
    auto pass = [&] {
        const QByteArray piece = child.readAllStandardOutput();
        return piece.isEmpty() || consume(piece);
    };
    while (child.state() != QProcess::NotRunning) {
        // The limit bounds each silent stretch, so a long export that keeps writing is never cut.
        if (!child.waitForReadyRead(timeoutMs) && child.state() != QProcess::NotRunning) {
            stop(&child);
            return failed(error, QStringLiteral("%1 took too long").arg(program));
        }
        if (!pass()) {
            stop(&child);
            return false;
        }
    }
    // Output written between the last read and the exit is still buffered, so it is handed on
    // here.
    if (!pass())
        return false;

    // A crash or a nonzero exit code fails the run even when all output was consumed.
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return true;
    // Standard error is trimmed and cut to 300 characters so a chatty failure keeps the message
    // short.
    const QString why = QString::fromUtf8(child.readAllStandardError()).trimmed().left(kMaxMessage);
    return failed(error, QStringLiteral("%1 could not read the file: %2").arg(program, why));
}

QByteArray run(const AccessTools& tools, const QString& program, const QStringList& args,
               QString* error, int timeoutMs)
{
    QByteArray out;
    const bool ok = runEach(tools, program, args, [&out](const QByteArray& piece) {
        out += piece;
        return true;
    }, error, timeoutMs);
    // On failure any output already gathered is dropped.
    return ok ? out : QByteArray();
}

} // namespace quarn::model
