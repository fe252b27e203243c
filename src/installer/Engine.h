#pragma once

#include "Settings.h"

#include <QFileDevice>
#include <QObject>
#include <QStringList>

namespace installer {

// Installs or updates the server for the signed-in account. `run` blocks until it is done and
// reports only through the signals, so a window runs it on a worker thread.
class Engine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static QString payloadDir();
    static QString defaultDir();
    static bool installedAt(const QString& dir);
    // The web port an installation's configuration gives; an update keeps that configuration,
    // so this is where its server will answer.
    static int installedPort(const QString& dir);
    static QString socketDir();
    static QString mdbTools();
    static bool hasLibpq();
    static bool portFree(int port);
    static QString distro(const QString& osRelease = QStringLiteral("/etc/os-release"));
    static Probe probe(const QString& host, int port, const QString& user, const QString& password,
                       const QString& dbname);
    // Why a fresh install must not go into this folder, or an empty text. The uninstall script
    // removes the whole folder, so it may hold nothing but what an installation puts there.
    static QString refuseFolder(const QString& dir);

    static bool copyTree(const QString& from, const QString& to, QString* error = nullptr);
    static bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                          QString* error = nullptr);
    static bool exec(const QString& program, const QStringList& arguments, QString* output = nullptr,
                     const QByteArray& input = QByteArray());

public slots:
    void run(const installer::Settings& settings);

signals:
    void progress(const QString& step, int percent);
    void log(const QString& line);
    void finished(bool ok, const QString& message);

private:
    bool install(const Settings& s, QString* error);
    bool checkPostgres(const Settings& s, QString* error);
    bool copyProgram(const Settings& s, QString* error);
    bool writeSettings(const Settings& s, QString* error);
    bool prepareDatabase(const Settings& s, QString* error);
    bool createSignIn(const Settings& s, QString* error);
    bool registerService(const Settings& s, QString* error);
    bool waitForServer(const Settings& s, QString* error);
    bool addMenuEntry(const Settings& s, QString* error);
};

} // namespace installer
