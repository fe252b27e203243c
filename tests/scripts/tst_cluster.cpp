#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Runs bash with scripts/cluster.sh sourced; standard output, or a null array when it fails.
QByteArray withClusterScript(const QString& commands, const QStringList& args = {})
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start("bash", QStringList{"-c", ". \"" QUARN_SOURCE_DIR "/scripts/cluster.sh\" && " + commands, "check"} + args);
    if (!shell.waitForFinished(120000) || shell.exitCode() != 0)
        return {};
    return shell.readAllStandardOutput().trimmed();
}

const QString kAsk = QStringLiteral("psql -X -q -tA -h \"$2\" -p \"$3\" -U postgres -d postgres");

} // namespace

// The run command's own cluster keeps the user's data through a power cut and lets no other
// account in; the test clusters trade safety for speed.
class TestCluster : public QObject {
    Q_OBJECT
private slots:
    void runClusterKeepsDataAndOthersOut();
    void throwawayClusterSkipsFsync();
};

void TestCluster::runClusterKeepsDataAndOthersOut()
{
    QTemporaryDir dir;
    // As root the cluster belongs to the postgres account, which must reach its folders.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther
                                                  | QFile::ReadGroup | QFile::ExeGroup));
    const QByteArray settings = withClusterScript(
        "set -- \"$1\" \"$2\" \"$(free_port)\"; cluster_private \"$1\" \"$2\" \"$3\"; trap cluster_stop EXIT; "
            + kAsk + " -c 'SHOW fsync' -c 'SHOW unix_socket_permissions'; stat -c %a \"$2\"; "
            // Another account, given the same socket folder, is turned away.
            "if [ \"$(id -u)\" -eq 0 ]; then runuser -u nobody -- " + kAsk + " -c 'SELECT 1' >/dev/null 2>&1 "
            "&& echo others-in || echo others-out; fi",
        {dir.filePath("data"), dir.filePath("socket")});
    const QStringList lines = QString::fromUtf8(settings).split('\n');
    QVERIFY2(lines.size() >= 3, settings.constData());
    QCOMPARE(lines.mid(0, 3), QStringList({"on", "0700", "700"}));
    if (::geteuid() == 0)
        QCOMPARE(lines.value(3), QString("others-out"));
}

void TestCluster::throwawayClusterSkipsFsync()
{
    const QByteArray fsync =
        withClusterScript("cluster_throwaway quarn-cluster-check && " + QString(kAsk).replace("\"$2\"", "\"$cluster_dir/socket\"")
                              .replace("\"$3\"", "\"$cluster_port\"") + " -c 'SHOW fsync'");
    QCOMPARE(fsync, QByteArray("off"));
}

QTEST_MAIN(TestCluster)
#include "tst_cluster.moc"
