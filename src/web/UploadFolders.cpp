#include "web/UploadFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

namespace quarn::uploads {

namespace {

const QString kPrefix = QStringLiteral("quarn-import-");

// The process that made a folder "quarn-import-<pid>-XXXXXX" is still there: its folder stays.
bool ownerRuns(const QString& name)
{
    bool ok = false;
    const qint64 pid = name.mid(kPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    return ok && pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

QString makeFolder()
{
    QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + kPrefix
                      + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
    if (!dir.isValid())
        return {};
    dir.setAutoRemove(false);
    return dir.path();
}

int removeLeftBehind()
{
    const QDir temp(QDir::tempPath());
    int removed = 0;
    const QFileInfoList folders =
        temp.entryInfoList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        // Only this account's folders: another account's server may be importing right now.
        if (folder.ownerId() != uint(::geteuid()) || ownerRuns(folder.fileName()))
            continue;
        if (QDir(folder.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace quarn::uploads
