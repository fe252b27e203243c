/*
 * Drives a private PostgreSQL cluster through bash functions sourced from the harness script. The
 * first start picks a port and opens the temporary folder's permissions, and later starts reuse
 * both. The destructor stops the cluster whenever a port was ever assigned. Each action is one
 * bash process whose arguments arrive as $1, $2 and $3.
 */
#include "TestCluster.h"
#include "FreePort.h"

#include <QFile>
#include <QProcess>

bool TestCluster::cluster(const QString& commands, const QStringList& args)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    // The trailing "cluster" becomes $0, so args land in $1 onward. The script is sourced before
    // the commands so that its functions exist when they run.
    shell.start(QStringLiteral("bash"),
                QStringList{"-c", ". \"" QUARN_SOURCE_DIR "/scripts/cluster.sh\" && " + commands, "cluster"} + args);
    // Success needs the shell to end within two minutes, normally, with exit code 0.
    return shell.waitForFinished(120000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

bool TestCluster::start()
{
    // A zero port marks the first start. A restart keeps the port, so the socket, the port and any
    // environment set by useForTests stay valid.
    if (m_port == 0) {
        m_port = freePort();
        // As root the cluster belongs to the postgres account, which must reach its folders.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                                | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::ExeOther);
    }
    return cluster(QStringLiteral("cluster_start \"$1\" \"$2\" \"$3\" -c fsync=off"),
                   {m_dir.filePath("data"), socket(), QString::number(m_port)});
}

bool TestCluster::stop()
{
    return cluster(QStringLiteral("cluster_data=$1 && cluster_stop"), {m_dir.filePath("data")});
}

TestCluster::~TestCluster()
{
    // Only a cluster that was given a port is stopped, and the result is ignored.
    if (m_port != 0)
        stop();
}

void TestCluster::useForTests() const
{
    qputenv("QUARN_TEST_PGHOST", QFile::encodeName(socket()));
    qputenv("QUARN_TEST_PGPORT", QByteArray::number(m_port));
    qputenv("QUARN_TEST_PGUSER", "postgres");
}
