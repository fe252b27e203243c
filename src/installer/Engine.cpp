/*
 * Does the install work that the front ends drive. It checks PostgreSQL, copies the program files,
 * writes the settings file, creates the database and first sign-in, registers a per-user systemd
 * service, waits for the server to answer over HTTP, and adds an app-menu entry with an uninstall
 * script. install runs these steps in that order and stops at the first failure, with its message
 * in error; run reports the outcome through the finished signal. Everything runs synchronously on
 * the calling thread, emitting progress with a percentage and log lines between steps. An update
 * skips the PostgreSQL check, the database and the sign-in, and keeps an existing settings file.
 */
#include "Engine.h"

#include "InstallTexts.h"
#include "SafeSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace installer {

namespace {

constexpr auto kVersion = "0.1";
constexpr auto kService = "quarnel.service";
// With 500 ms between attempts, waiting lasts at least 20 seconds before giving up, and longer
// when connects or reads time out.
constexpr int kWaitAttempts = 40;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Readable: owner read/write and read for everyone else; runnable adds owner execute, used for the
// uninstall script.
constexpr auto kReadable = kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr auto kRunnable = kOwnerOnly | QFileDevice::ExeOwner;

// Paths inside the install folder; unitFile and desktopFile are per-user locations that do not
// depend on it.
QString configFile(const Settings& s) { return s.dir + QStringLiteral("/config/quarnel.ini"); }
QString programFile(const Settings& s) { return s.dir + QStringLiteral("/bin/quarn"); }
QString unitFile() { return QDir::homePath() + QStringLiteral("/.config/systemd/user/quarnel.service"); }
QString applicationsDir() { return QDir::homePath() + QStringLiteral("/.local/share/applications"); }
QString desktopFile() { return applicationsDir() + QStringLiteral("/quarnel.desktop"); }

// Returns false so callers can fail and return in one statement; error may be null.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString firstLine(const QString& text)
{
    // PostgreSQL error texts can span several lines; only the first, after trimming, is kept.
    return text.trimmed().section(QLatin1Char('\n'), 0, 0);
}

// A connection to the "postgres" database, which every cluster has, under its own name.
QSqlDatabase maintenanceConnection(const QString& name, const QString& host, int port, const QString& user,
                                   const QString& password)
{
    // Adding a connection under an existing name replaces it, so each caller uses its own name and
    // removes it afterwards.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(user);
    db.setPassword(password);
    db.setDatabaseName(QStringLiteral("postgres"));
    return db;
}

bool reach(const Settings& s, Probe* p, QString* error)
{
    *p = Engine::probe(s.host, s.pgPort, s.user, s.password, s.dbname);
    // On success error is left untouched; on failure the probe's reason gets a prefix.
    return p->ok || fail(error, QStringLiteral("Could not reach PostgreSQL: ") + p->error);
}

QString systemctl(const QStringList& arguments, bool* ok = nullptr)
{
    QString output;
    // Every call goes to the user's own systemd instance, never the system one.
    const bool done = Engine::exec(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments, &output);
    if (ok)
        *ok = done;
    return output;
}

// One attempt at the sign-in page: true when its status line says 200.
bool answers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // Half a second to connect; a refusal or timeout counts as not answering yet.
    if (!socket.waitForConnected(500))
        return false;
    // The server answers only requests that name it with its port.
    socket.write("GET /login HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    // Two seconds in all for the status line, however many chunks it arrives in: after 1.5 s of
    // waiting, only 0.5 s remains for the next read.
    const QDeadlineTimer deadline(2000);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    // Matches a status line such as "HTTP/1.0 200 OK"; a redirect, an error status or an empty
    // read fails this attempt.
    return socket.readLine().contains(" 200");
}

} // namespace

QString Engine::payloadDir()
{
    // The payload must sit beside the installer's own executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/payload/quarnel");
}

QString Engine::defaultDir()
{
    return QDir::homePath() + QStringLiteral("/.local/opt/quarnel");
}

bool Engine::installedAt(const QString& dir)
{
    // Both the marker and the settings file must exist. The marker is written last of all by
    // addMenuEntry, so an install that stopped earlier is not taken for an update.
    return QFile::exists(dir + QStringLiteral("/.installed"))
        && QFile::exists(dir + QStringLiteral("/config/quarnel.ini"));
}

int Engine::installedPort(const QString& dir)
{
    // Falls back to 8096 when the key or the file is missing.
    return QSettings(dir + QStringLiteral("/config/quarnel.ini"), QSettings::IniFormat)
        .value(QStringLiteral("web/port"), 8096)
        .toInt();
}

QString Engine::socketDir()
{
    // The first folder holding a PostgreSQL socket file wins; if none has one, the first candidate
    // is still returned as the form's default.
    for (const QString& dir : {QStringLiteral("/var/run/postgresql"), QStringLiteral("/run/postgresql"),
                              QStringLiteral("/tmp")}) {
        if (!QDir(dir).entryList({QStringLiteral(".s.PGSQL.*")},
                                 QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty())
            return dir;
    }
    return QStringLiteral("/var/run/postgresql");
}

QString Engine::mdbTools()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mdb-schema"));
    return program.isEmpty() ? QString() : QFileInfo(program).absolutePath();
}

bool Engine::hasLibpq()
{
    // Loads the library by name and major version, then releases it; only whether it loads
    // matters.
    QLibrary libpq(QStringLiteral("pq"), 5);
    if (!libpq.load())
        return false;
    libpq.unload();
    return true;
}

bool Engine::portFree(int port)
{
    QTcpServer server;
    const bool free = server.listen(QHostAddress::LocalHost, quint16(port));
    server.close();
    return free;
}

// Matching is done on lowercased text, so both "ID=Arch" and "ID_LIKE=arch" count. The Debian test
// is a plain substring, so "ID_LIKE=\"ubuntu debian\"" qualifies, and an unreadable file gives an
// empty string.
QString Engine::distro(const QString& osRelease)
{
    QFile file(osRelease);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll()).toLower();
    if (text.contains(QLatin1String("id=arch")) || text.contains(QLatin1String("id_like=arch")))
        return QStringLiteral("arch");
    if (text.contains(QLatin1String("debian")) || text.contains(QLatin1String("ubuntu")))
        return QStringLiteral("debian");
    return QString();
}

Probe Engine::probe(const QString& host, int port, const QString& user, const QString& password,
                    const QString& dbname)
{
    // One fixed connection name, removed before returning, so repeated probes do not pile up
    // connections.
    const QString name = QStringLiteral("installer-probe");
    Probe result;
    {
        QSqlDatabase db = maintenanceConnection(name, host, port, user, password);
        // An invalid handle means the QPSQL driver could not be loaded, which is reported as
        // missing libpq.
        if (!db.isValid()) {
            result.error = QStringLiteral("PostgreSQL's client library (libpq) is missing on this computer.");
        } else {
            // Bounds how long an unreachable host can block the caller.
            db.setConnectOptions(QStringLiteral("connect_timeout=4"));
            if (db.open()) {
                QSqlQuery query(db);
                // One row answers everything: the server version, whether the current role may
                // create databases (superusers may too), and whether the named database exists.
                // The name is bound as a value, not spliced into the SQL.
                query.prepare(QStringLiteral(
                    "SELECT current_setting('server_version'), "
                    "(SELECT rolcreatedb OR rolsuper FROM pg_roles WHERE rolname = current_user), "
                    "EXISTS (SELECT 1 FROM pg_database WHERE datname = ?)"));
                query.addBindValue(dbname);
                if (query.exec() && query.next()) {
                    result.ok = true;
                    // Keeps only the text before the first space of the version setting.
                    result.version = query.value(0).toString().section(QLatin1Char(' '), 0, 0);
                    result.canCreate = query.value(1).toBool();
                    result.exists = query.value(2).toBool();
                } else {
                    result.error = query.lastError().text();
                }
                query = QSqlQuery(); // its statement goes before the connection does
                db.close();
            } else {
                const QSqlError error = db.lastError();
                // Prefers the server's own message, first line only, and falls back to Qt's text
                // when the driver gave none.
                result.error = firstLine(error.databaseText());
                if (result.error.isEmpty())
                    result.error = error.text();
            }
        }
    }
    // Called after the inner block ends, when no QSqlDatabase copy of the connection is left
    // alive.
    QSqlDatabase::removeDatabase(name);
    return result;
}

QString Engine::refuseFolder(const QString& dir)
{
    // Names the installer itself writes, plus every top-level entry of the payload, count as its
    // own.
    QSet<QString> ours{QStringLiteral("config"), QStringLiteral("uninstall.sh"), QStringLiteral(".installed")};
    const QDir payload(payloadDir());
    for (const QString& name : payload.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ours.insert(name);
    QStringList foreign;
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // A ".new" file is what an interrupted write leaves behind.
        QString base = name;
        // Only a trailing ".new" is dropped, so "bin.new" counts as "bin".
        if (base.endsWith(QLatin1String(".new")))
            base.chop(4);
        if (!ours.contains(base))
            foreign.append(name);
    }
    if (foreign.isEmpty())
        return QString();
    // At most three foreign names are listed, in name order.
    return QStringLiteral("The folder %1 holds other files (%2). Uninstalling removes the whole folder, "
                          "so choose an empty or new folder.")
        .arg(dir, foreign.mid(0, 3).join(QStringLiteral(", ")));
}

bool Engine::copyTree(const QString& from, const QString& to, QString* error)
{
    const QDir source(from);
    // Files only, hidden ones included; folders are created as needed from each file's path.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString rel = source.relativeFilePath(file);
        const QString destination = to + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(destination).absolutePath());
        // Copy beside and rename over: a running program keeps its old file and the new one
        // appears whole.
        const QString temporary = destination + QStringLiteral(".new");
        // A leftover from an earlier attempt must go, since QFile::copy does not overwrite an
        // existing file.
        QFile::remove(temporary);
        if (!QFile::copy(file, temporary))
            return fail(error, QStringLiteral("Could not copy %1").arg(rel));
        // Keeps the payload's permission bits, so executables stay executable.
        QFile::setPermissions(temporary, QFileInfo(file).permissions());
        // QFile::rename does not replace an existing file, hence the removal first.
        QFile::remove(destination);
        if (!QFile::rename(temporary, destination))
            return fail(error, QStringLiteral("Could not put %1 in place").arg(rel));
    }
    return true;
}

bool Engine::writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                       QString* error)
{
    // Same write-beside-then-rename pattern as copyTree; the permissions are set on the .new file
    // before it takes the final name.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size())
        return fail(error, QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    file.close();
    file.setPermissions(permissions);
    QFile::remove(path);
    if (!file.rename(path))
        return fail(error, QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    return true;
}

bool Engine::exec(const QString& program, const QStringList& arguments, QString* output, const QByteArray& input)
{
    QProcess process;
    // stdout and stderr are merged, so output carries error messages too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = QStringLiteral("%1 could not be started").arg(program);
        return false;
    }
    // Closing the write channel lets a program that reads standard input see its end.
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    // Ten seconds to start, two minutes to finish.
    if (!process.waitForFinished(120000)) {
        // Not left running behind the installer's back.
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = QString::fromUtf8(process.readAll()).trimmed();
    // A killed or crashed process counts as failure whatever its exit code.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void Engine::run(const installer::Settings& settings)
{
    QString error;
    if (install(settings, &error))
        emit finished(true, QString());
    else
        emit finished(false, error);
}

bool Engine::install(const Settings& s, QString* error)
{
    // Settings are vetted by unsafeSetting before anything on disk changes.
    if (const QString why = unsafeSetting(s); !why.isEmpty())
        return fail(error, why);
    if (!s.update && !checkPostgres(s, error))
        return false;
    if (s.update) {
        emit progress(QStringLiteral("Stopping the running Quarnel…"), 5);
        // Stopped before the copy so the new files replace idle ones; its outcome is not checked,
        // and the later restart starts the service either way.
        systemctl({QStringLiteral("stop"), QLatin1String(kService)});
    }
    if (!copyProgram(s, error))
        return false;
    // A new install always writes settings; an update writes them only when the file is gone,
    // otherwise keeping the existing port and passwords.
    if ((!s.update || !QFile::exists(configFile(s))) && !writeSettings(s, error))
        return false;
    // Database before sign-in: --add-user works against the database named in the settings just
    // written.
    if (!s.update && !(prepareDatabase(s, error) && createSignIn(s, error)))
        return false;
    // The menu entry and uninstall script come only after the server answered, so the marker
    // written there marks a working install.
    if (!registerService(s, error) || !waitForServer(s, error) || !addMenuEntry(s, error))
        return false;
    emit progress(QStringLiteral("Done."), 100);
    return true;
}

bool Engine::checkPostgres(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Checking PostgreSQL…"), 3);
    Probe p;
    if (!reach(s, &p, error))
        return false;
    // Either an existing database or the right to create one is enough.
    if (!p.exists && !p.canCreate)
        return fail(error, QStringLiteral("The PostgreSQL user %1 may not create the database %2.").arg(s.user, s.dbname));
    emit log(QStringLiteral("PostgreSQL %1 as %2").arg(p.version, s.user));
    return true;
}

bool Engine::copyProgram(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Copying the program…"), 15);
    // Checked before refuseFolder, which lists the payload to learn the names of its own files.
    if (!QFileInfo(payloadDir()).isDir())
        return fail(error, QStringLiteral("The installer's files are incomplete (no payload folder). Unpack the download again."));
    if (!s.update) {
        // An update overwrites its own folder without this check; a new install refuses a folder
        // holding foreign files.
        const QString refusal = refuseFolder(s.dir);
        if (!refusal.isEmpty())
            return fail(error, refusal);
    }
    if (!copyTree(payloadDir(), s.dir, error))
        return false;
    emit log(QStringLiteral("Program files in %1").arg(s.dir));
    return true;
}

bool Engine::writeSettings(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Writing the settings…"), 35);
    const QString mdb = mdbTools();
    const QString path = configFile(s);
    // The file holds the database password: its folder is private before the file exists.
    QDir().mkpath(s.dir + QStringLiteral("/config"));
    // Owner-only folder, so the password file inside is out of other users' reach even before its
    // own permissions are set below.
    QFile::setPermissions(s.dir + QStringLiteral("/config"), kOwnerOnly | QFileDevice::ExeOwner);
    // Removed first so QSettings starts from an empty file rather than keeping old keys.
    QFile::remove(path);
    {
        // Scoped so the QSettings object is destroyed, flushing and closing the file, before its
        // permissions change.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/host"), s.host);
        ini.setValue(QStringLiteral("database/port"), s.pgPort);
        ini.setValue(QStringLiteral("database/name"), s.dbname);
        ini.setValue(QStringLiteral("database/user"), s.user);
        ini.setValue(QStringLiteral("database/password"), s.password);
        ini.setValue(QStringLiteral("web/port"), s.port);
        ini.setValue(QStringLiteral("web/secure_cookie"), false);
        ini.setValue(QStringLiteral("web/session_hours"), 12);
        // /usr/bin serves as the mdbtools folder when mdb-schema is not found now.
        ini.setValue(QStringLiteral("import/mdbtools"), mdb.isEmpty() ? QStringLiteral("/usr/bin") : mdb);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return fail(error, QStringLiteral("Could not write %1").arg(path));
    }
    QFile::setPermissions(path, kOwnerOnly);
    emit log(QStringLiteral("Settings in %1 (readable only by you)").arg(path));
    return true;
}

bool Engine::prepareDatabase(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Preparing Quarnel's database…"), 45);
    Probe p;
    if (!reach(s, &p, error))
        return false;
    // An existing database is kept as it is, whatever it holds.
    if (p.exists) {
        emit log(QStringLiteral("The database %1 is there already; it is kept").arg(s.dbname));
        return true;
    }
    const QString name = QStringLiteral("installer-create");
    QString problem;
    {
        QSqlDatabase db = maintenanceConnection(name, s.host, s.pgPort, s.user, s.password);
        if (!db.open()) {
            problem = db.lastError().databaseText();
        } else {
            QString quoted = s.dbname;
            // Each double quote is doubled so the name can sit inside a quoted identifier: a"b
            // becomes "a""b".
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(quoted)))
                problem = firstLine(query.lastError().databaseText());
            query = QSqlQuery(); // its statement goes before the connection does
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!problem.isEmpty())
        return fail(error, QStringLiteral("Could not create the database %1: %2").arg(s.dbname, problem));
    emit log(QStringLiteral("Created the database %1").arg(s.dbname));
    return true;
}

bool Engine::createSignIn(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Creating your sign-in…"), 60);
    QString output;
    // The password goes through standard input ending in a newline, not through the argument list;
    // the program reads the settings file just written.
    if (exec(programFile(s), {QStringLiteral("-c"), configFile(s), QStringLiteral("--add-user"), s.account},
             &output, (s.accountPassword + QLatin1Char('\n')).toUtf8())) {
        emit log(QStringLiteral("Sign-in %1 created").arg(s.account));
        return true;
    }
    // Output mentioning "duplicate" or "unique" is taken to mean the name already exists, and the
    // install continues with that sign-in's old password.
    if (output.contains(QLatin1String("duplicate"), Qt::CaseInsensitive)
        || output.contains(QLatin1String("unique"), Qt::CaseInsensitive)) {
        emit log(QStringLiteral("A sign-in called %1 exists already in that database; it keeps its password").arg(s.account));
        return true;
    }
    // Only the last 400 characters of the output are quoted.
    return fail(error, QStringLiteral("Could not create the sign-in: ") + output.right(400));
}

bool Engine::registerService(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Setting Quarnel to start when you log in…"), 75);
    if (!writeFile(unitFile(), unitText(programFile(s), configFile(s)).toUtf8(), kReadable, error))
        return false;
    // Reloaded after writing the unit so systemd sees its new text; its result is not checked.
    systemctl({QStringLiteral("daemon-reload")});
    bool ok = false;
    QString output = systemctl({QStringLiteral("enable"), QLatin1String(kService)}, &ok);
    if (!ok)
        return fail(error, QStringLiteral("systemd could not set up the service: ") + output);
    // Restart rather than start, so an already running service also picks up the new files.
    output = systemctl({QStringLiteral("restart"), QLatin1String(kService)}, &ok);
    if (!ok)
        return fail(error, QStringLiteral("Quarnel did not start: ") + output);
    emit log(QStringLiteral("Service quarnel.service enabled (systemctl --user status quarnel)"));
    return true;
}

bool Engine::waitForServer(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Waiting for Quarnel to answer…"), 85);
    // Each attempt may itself take up to 2.5 s when the port accepts but answers slowly.
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (answers(s.port))
            return true;
        QThread::msleep(500);
    }
    QString journal;
    // The service's last 8 journal lines, message text only, go into the error to show why it did
    // not answer.
    exec(QStringLiteral("journalctl"),
         {QStringLiteral("--user"), QStringLiteral("-u"), QLatin1String(kService), QStringLiteral("-n"),
          QStringLiteral("8"), QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("cat")},
         &journal);
    return fail(error, QStringLiteral("Quarnel was started but does not answer on port %1. What it said:\n%2")
                           .arg(QString::number(s.port), journal));
}

bool Engine::addMenuEntry(const Settings& s, QString* error)
{
    emit progress(QStringLiteral("Adding Quarnel to the app menu…"), 92);
    if (!writeFile(desktopFile(), desktopText(address(s.port), s.dir + QStringLiteral("/share/quarnel.svg")).toUtf8(),
                   kReadable, error))
        return false;
    // Refreshing the menu database is best effort; its result is ignored.
    exec(QStringLiteral("update-desktop-database"), {applicationsDir()});
    writeFile(s.dir + QStringLiteral("/uninstall.sh"),
              uninstallText(s.dbname, unitFile(), desktopFile(), s.dir).toUtf8(), kRunnable);
    // Written last, because installedAt treats this marker as proof of a complete install.
    writeFile(s.dir + QStringLiteral("/.installed"), QByteArray(kVersion) + '\n', kOwnerOnly);
    return true;
}

} // namespace installer
