#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL cluster of the test's own, started and stopped with the harness's functions in
// scripts/cluster.sh, for tests that take the database away from a running server: the shared
// test cluster keeps serving the tests that run at the same time.
class TestCluster {
public:
    // The first start makes the cluster (initdb) in a temporary folder, on a free port.
    bool start();
    bool stop();
    bool restart() { return stop() && start(); }
    ~TestCluster();

    // Points the test database helpers (testdb, TestServer) at this cluster.
    void useForTests() const;

    QString socket() const { return m_dir.filePath(QStringLiteral("socket")); }
    int port() const { return m_port; }

private:
    bool cluster(const QString& commands, const QStringList& args);

    QTemporaryDir m_dir;
    int m_port = 0;
};
