#include "FreePort.h"
#include "StandIns.h"
#include "TestDb.h"

#include "Engine.h"
#include "InstallTexts.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using installer::Engine;

namespace {

// The database the installer is told to use; initTestCase drops it, so freshInstall sees it
// created and withoutStandardInputNothingChanges sees it absent.
const QString kDatabase = "quarn_installer_cli";
const QString kPassword = "correct horse battery";
constexpr auto kReadWrite = QFile::ReadOwner | QFile::WriteOwner;

// Returns an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the owner, group and other permission flags and drops Qt's ReadUser, WriteUser and ExeUser
// flags, which depend on who runs the test; the checks below then compare plain Unix modes such as
// owner read and write only.
QFile::Permissions mode(const QString& path)
{
    return QFileInfo(path).permissions() & 0x7077;
}

// status is the first line of the response, head everything before the blank line (status line
// included), body everything after it.
struct Answer {
    QByteArray status;
    QByteArray head;
    QByteArray body;
};

// One HTTP/1.0 exchange with the installed server.
Answer http(int port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
            const QByteArray& body = {})
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(port));
    // Returns an empty Answer when nothing accepts the connection within two seconds; callers then
    // find no " 200" in status.
    if (!socket.waitForConnected(2000))
        return {};
    // Content-Length is always sent, zero for a GET. The loop below reads until no data arrives
    // for five seconds or the socket closes; an HTTP/1.0 server ends the connection after its
    // answer, so normally the close ends it.
    socket.write(method + " " + path + " HTTP/1.0\r\nHost: localhost:" + QByteArray::number(port) + "\r\n" + headers
                 + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray all;
    while (socket.waitForReadyRead(5000))
        all += socket.readAll();
    all += socket.readAll();
    // Example: "HTTP/1.0 200 OK\r\nX: y\r\n\r\n{}" gives status "HTTP/1.0 200 OK", head up to "X:
    // y" and body "{}".
    const int split = all.indexOf("\r\n\r\n");
    Answer answer;
    answer.head = all.left(split);
    answer.status = answer.head.left(answer.head.indexOf("\r\n"));
    answer.body = all.mid(split + 4);
    return answer;
}

// Signs in over HTTP and asks who that is.
QString signedInName(int port, const QString& name, const QString& password)
{
    const QByteArray login = QJsonDocument(QJsonObject{{"username", name}, {"password", password}}).toJson();
    const Answer answer = http(port, "POST", "/api/login", "x-quarn: 1\r\nContent-Type: application/json\r\n", login);
    if (!answer.status.contains(" 200"))
        return QString();
    // Takes "quarn_session=<value>" up to the first ";" after it, dropping the cookie attributes,
    // and sends only that pair back. An empty name from /api/me means the session did not hold.
    const int at = answer.head.indexOf("quarn_session=");
    const QByteArray cookie = answer.head.mid(at, answer.head.indexOf(';', at) - at);
    const Answer me = http(port, "GET", "/api/me", "Cookie: " + cookie + "\r\n");
    return QJsonDocument::fromJson(me.body).object().value("name").toString();
}

} // namespace

// The console installation from end to end: the installer folder made by the packaging script,
// the throwaway PostgreSQL, the real server started through the systemctl stand-in. The cases
// run in order on one home folder, as a user would go from installing to removing.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutStandardInputNothingChanges();
    void freshInstall();
    void secondRunUpdatesAndKeepsTheSettings();
    void updateWithoutConfigurationWritesANewOne();
    void existingSignInAndAwkwardFolder();
    void uninstallKeepsTheDatabase();
    void serverThatNeverAnswers();
    void screenshots();

private:
    int install(const QStringList& args, const QByteArray& input, QByteArray* out = nullptr, QByteArray* err = nullptr,
                const QProcessEnvironment& env = {});
    QStringList pgArgs() const;
    void stopServer();
    bool databaseExists();

    QTemporaryDir m_root;
    // m_kit is the packaged installer folder, m_home the fake HOME, m_dir the folder the console
    // installer uses when no --dir is given.
    QString m_kit, m_home, m_dir;
    QProcessEnvironment m_env;
    // Port of the installation whose server currently runs; freshInstall sets it and later cases
    // move it when they install on a new port.
    int m_port = 0;
    // The configuration file freshInstall wrote. Empty until then, and the later cases skip while
    // it is empty; secondRunUpdatesAndKeepsTheSettings compares the file byte for byte with it.
    QByteArray m_config;
};

void TestCli::initTestCase()
{
    QUARN_REQUIRE_DB();
    QUARN_REQUIRE(QFileInfo(QUARN_BIN).isExecutable(), "the server is not built");
    m_kit = m_root.path() + "/kit";
    m_home = m_root.path() + "/home";
    m_dir = m_home + "/.local/opt/quarnel";
    m_env = standins::install(m_root.path() + "/bin", m_home);
    QProcess package;
    package.setProcessChannelMode(QProcess::MergedChannels);
    package.start("bash", {QUARN_SOURCE_DIR "/scripts/package-installer.sh", QFileInfo(QUARN_BIN).absolutePath(), m_kit});
    // Packaging may take up to two minutes; the merged channels put both output streams into the
    // failure message.
    QVERIFY(package.waitForFinished(120000));
    QVERIFY2(package.exitCode() == 0, package.readAll().constData());

    // This admin connection stays open for databaseExists(); dropping WITH (FORCE) ends sessions
    // left on the installer's database by an earlier run, so every run starts without it.
    QSqlDatabase admin = testdb::fresh("quarn_installer_cli_admin");
    testdb::run(admin, "DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
}

void TestCli::cleanupTestCase()
{
    stopServer();
}

int TestCli::install(const QStringList& args, const QByteArray& input, QByteArray* out, QByteArray* err,
                     const QProcessEnvironment& env)
{
    QProcess process;
    // A default-constructed QProcessEnvironment is empty, so callers that pass none get m_env.
    process.setProcessEnvironment(env.isEmpty() ? m_env : env);
    process.start(m_kit + "/quarn-installer", args);
    if (!process.waitForStarted())
        return -1;
    // The input is the sign-in password line. Closing the write channel gives the installer end of
    // input, which is how an empty input reads as "no password".
    process.write(input);
    process.closeWriteChannel();
    // Three minutes, since a fresh install copies the program, creates the database and waits for
    // the server to answer.
    if (!process.waitForFinished(180000))
        return -1;
    const QByteArray output = process.readAllStandardOutput(), errors = process.readAllStandardError();
    if (out)
        *out = output;
    if (err)
        *err = errors;
    if (process.exitCode() != 0)
        qInfo("installer said:\n%s\n%s", output.constData(), errors.constData());
    // -1 covers a failed start, a timeout and a crash, so none of them can pass for exit code 0 or
    // 2.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList TestCli::pgArgs() const
{
    return {"--pg-host", testdb::host(), "--pg-port", QString::number(testdb::port()), "--pg-user", testdb::superuser(),
            "--database", kDatabase};
}

void TestCli::stopServer()
{
    const QByteArray pid = read(m_home + "/quarn.pid").trimmed();
    if (!pid.isEmpty())
        ::kill(pid.toInt(), SIGTERM);
    QFile::remove(m_home + "/quarn.pid");
}

bool TestCli::databaseExists()
{
    QSqlQuery q(QSqlDatabase::database("quarn_installer_cli_admin"));
    // True only when a row comes back, so a failed query also reads as "absent".
    return q.exec("SELECT 1 FROM pg_database WHERE datname = '" + kDatabase + "'") && q.next();
}

void TestCli::withoutStandardInputNothingChanges()
{
    QByteArray err;
    // Exit code 2 for an empty input; the checks below confirm that nothing was made: no folder,
    // no systemctl call, no database.
    QCOMPARE(install(QStringList{"--cli", "--port", "8500"} + pgArgs(), QByteArray(), nullptr, &err), 2);
    QCOMPARE(err, QByteArray("give the sign-in password (12 characters or more) on standard input\n"));
    QVERIFY(!QFileInfo::exists(m_dir));
    QVERIFY(!QFileInfo::exists(m_home + "/systemctl.calls"));
    QVERIFY(!databaseExists());
}

void TestCli::freshInstall()
{
    m_port = freePort();
    QByteArray out;
    QCOMPARE(install(QStringList{"--cli", "--port", QString::number(m_port), "--account", "alice"} + pgArgs(),
                     kPassword.toUtf8() + "\n", &out),
             0);
    // Output is compared as written, including the two-space indent of sub-steps and the ellipsis
    // character.
    QVERIFY(out.startsWith("Checking PostgreSQL…\n  PostgreSQL 15"));
    QVERIFY2(out.endsWith("Done.\nQuarnel runs at http://localhost:" + QByteArray::number(m_port) + "/\n"), out.constData());
    QVERIFY(out.contains("  Created the database " + kDatabase.toUtf8() + "\n"));
    QVERIFY(out.contains("  Sign-in alice created\n"));

    // The install folder.
    QVERIFY(QFileInfo(m_dir + "/bin/quarn").isExecutable());
    QVERIFY(QFileInfo::exists(m_dir + "/lib/libQt6Core.so.6"));
    QVERIFY(QFileInfo::exists(m_dir + "/share/quarnel.svg"));
    // The config folder is owner-only (700), and quarnel.ini, which has a database/password key,
    // is owner read-write only (600).
    QCOMPARE(mode(m_dir + "/config"), kReadWrite | QFile::ExeOwner);
    QCOMPARE(mode(m_dir + "/config/quarnel.ini"), kReadWrite);
    QCOMPARE(mode(m_dir + "/uninstall.sh"), kReadWrite | QFile::ExeOwner);
    // The marker holds the version line; Engine::installedAt reports an installation only when
    // this marker and the configuration both exist.
    QCOMPARE(read(m_dir + "/.installed"), QByteArray("0.1\n"));
    QCOMPARE(mode(m_dir + "/.installed"), kReadWrite);
    QVERIFY(Engine::installedAt(m_dir));

    QSettings ini(m_dir + "/config/quarnel.ini", QSettings::IniFormat);
    QCOMPARE(ini.value("database/host").toString(), testdb::host());
    QCOMPARE(ini.value("database/port").toInt(), testdb::port());
    QCOMPARE(ini.value("database/name").toString(), kDatabase);
    QCOMPARE(ini.value("database/user").toString(), testdb::superuser());
    // Stays empty: no password is given, and standins::install removes QUARN_PG_PASSWORD from the
    // environment.
    QCOMPARE(ini.value("database/password").toString(), QString());
    QCOMPARE(ini.value("web/port").toInt(), m_port);
    QCOMPARE(ini.value("web/secure_cookie").toString(), QString("false"));
    QCOMPARE(ini.value("web/session_hours").toInt(), 12);
    // Falls back to /usr/bin when the engine finds no mdbtools folder on this machine.
    QCOMPARE(ini.value("import/mdbtools").toString(), Engine::mdbTools().isEmpty() ? QString("/usr/bin") : Engine::mdbTools());

    // Under the home folder.
    const QString unit = m_home + "/.config/systemd/user/quarnel.service";
    // These paths need no quoting, so ExecStart holds both bare; existingSignInAndAwkwardFolder
    // checks the quoted form.
    QCOMPARE(read(unit), ("[Unit]\nDescription=Quarnel (design PostgreSQL databases in your browser)\nAfter=network.target\n\n"
                          "[Service]\nExecStart=" + m_dir + "/bin/quarn -c " + m_dir + "/config/quarnel.ini\n"
                          "Restart=on-failure\nRestartSec=3\n\n[Install]\nWantedBy=default.target\n").toUtf8());
    QCOMPARE(mode(unit), kReadWrite | QFile::ReadGroup | QFile::ReadOther);
    const QString desktop = m_home + "/.local/share/applications/quarnel.desktop";
    QCOMPARE(read(desktop), ("[Desktop Entry]\nType=Application\nName=Quarnel\n"
                             "Comment=Design PostgreSQL databases the way you did in Access\nExec=xdg-open http://localhost:"
                             + QString::number(m_port) + "/\nIcon=" + m_dir + "/share/quarnel.svg\n"
                             "Categories=Development;Database;\nTerminal=false\n").toUtf8());
    QCOMPARE(mode(desktop), kReadWrite | QFile::ReadGroup | QFile::ReadOther);
    QCOMPARE(read(m_home + "/systemctl.calls"),
             QByteArray("--user daemon-reload\n--user enable quarnel.service\n--user restart quarnel.service\n"));
    QCOMPARE(read(m_home + "/update-desktop-database.calls"), (m_home + "/.local/share/applications\n").toUtf8());

    // The database is there and the sign-in works against the running server.
    QVERIFY(databaseExists());
    // The sign-in the installer created works over HTTP, so the running server reads the same
    // database.
    QCOMPARE(signedInName(m_port, "alice", kPassword), QString("alice"));
    // Saved for the byte-for-byte check after the update and as the gate for the later cases.
    m_config = read(m_dir + "/config/quarnel.ini");
}

void TestCli::secondRunUpdatesAndKeepsTheSettings()
{
    if (m_config.isEmpty())
        QSKIP("needs the fresh installation");
    QByteArray out;
    // No password on standard input, and other PostgreSQL settings and port: an update uses none of them.
    QCOMPARE(install({"--cli", "--port", QString::number(freePort()), "--pg-port", "1", "--database", "other"}, QByteArray(), &out), 0);
    // An update begins by stopping the server and copying the program; the checks after it show
    // that it skips the PostgreSQL check, the settings and the sign-in.
    QVERIFY2(out.startsWith("Stopping the running Quarnel…\nCopying the program…\n"), out.constData());
    QVERIFY(!out.contains("PostgreSQL"));
    QVERIFY(!out.contains("Writing the settings"));
    QVERIFY(!out.contains("sign-in"));
    QVERIFY(out.endsWith("Quarnel runs at http://localhost:" + QByteArray::number(m_port) + "/\n"));
    QCOMPARE(read(m_dir + "/config/quarnel.ini"), m_config);
    QVERIFY(read(m_home + "/systemctl.calls").contains("--user stop quarnel.service\n--user daemon-reload\n"));
    // Still served on m_port, the port the kept configuration names.
    QCOMPARE(signedInName(m_port, "alice", kPassword), QString("alice"));
}

void TestCli::updateWithoutConfigurationWritesANewOne()
{
    if (m_config.isEmpty())
        QSKIP("needs the fresh installation");
    // The front ends call a folder without configuration a fresh install; the engine itself is
    // asked for an update here, with its payload lent beside this test program.
    const QString payload = Engine::payloadDir();
    QVERIFY(QDir().mkpath(QFileInfo(payload).absolutePath()));
    QFile::remove(payload);
    QVERIFY(QFile::link(m_kit + "/payload/quarnel", payload));
    // Without quarnel.ini the update has no settings to keep, so it has to write new ones from s.
    QVERIFY(QFile::remove(m_dir + "/config/quarnel.ini"));

    const QByteArray path = qgetenv("PATH"), home = qgetenv("HOME");
    qputenv("PATH", m_env.value("PATH").toLocal8Bit());
    qputenv("HOME", m_home.toLocal8Bit());
    installer::Settings s;
    s.dir = m_dir;
    s.port = freePort();
    s.host = testdb::host();
    s.pgPort = testdb::port();
    s.user = testdb::superuser();
    s.dbname = kDatabase;
    s.update = true;
    Engine engine;
    QSignalSpy steps(&engine, &Engine::progress);
    QSignalSpy finished(&engine, &Engine::finished);
    engine.run(s);
    qputenv("PATH", path);
    qputenv("HOME", home);
    QFile::remove(payload);

    // run() has finished by the time it returns, so exactly one finished signal is already there.
    QCOMPARE(finished.size(), 1);
    QVERIFY2(finished[0][0].toBool(), qPrintable(finished[0][1].toString()));
    QStringList texts;
    QList<int> percents;
    for (const auto& step : steps) {
        texts << step[0].toString();
        percents << step[1].toInt();
    }
    // The texts and percentages move in lockstep, and there is no PostgreSQL or sign-in step
    // because s.update is set.
    QCOMPARE(texts, QStringList({"Stopping the running Quarnel…", "Copying the program…", "Writing the settings…",
                                 "Setting Quarnel to start when you log in…", "Waiting for Quarnel to answer…",
                                 "Adding Quarnel to the app menu…", "Done."}));
    QCOMPARE(percents, QList<int>({5, 15, 35, 75, 85, 92, 100}));
    QCOMPARE(mode(m_dir + "/config/quarnel.ini"), kReadWrite);
    QCOMPARE(QSettings(m_dir + "/config/quarnel.ini", QSettings::IniFormat).value("web/port").toInt(), s.port);
    // The server now listens on s.port, so later cases use that.
    m_port = s.port;
    QCOMPARE(signedInName(m_port, "alice", kPassword), QString("alice"));
}

void TestCli::existingSignInAndAwkwardFolder()
{
    if (m_config.isEmpty())
        QSKIP("needs the fresh installation");
    // A folder with a blank, an apostrophe and double quotes, to exercise the quoting in the unit
    // and in uninstall.sh.
    const QString dir = m_home + "/my apps/it's \"quarnel\"";
    const int port = freePort();
    QByteArray out;
    QCOMPARE(install(QStringList{"--cli", "--dir", dir, "--port", QString::number(port), "--account", "alice"} + pgArgs(),
                     "another long password\n", &out),
             0);
    // Same database and same sign-in name as freshInstall: both are kept, not recreated.
    QVERIFY(out.contains("  The database " + kDatabase.toUtf8() + " is there already; it is kept\n"));
    QVERIFY(out.contains("  A sign-in called alice exists already in that database; it keeps its password\n"));
    const QByteArray unit = read(m_home + "/.config/systemd/user/quarnel.service");
    // systemd quoting: the whole path goes in double quotes, each inner double quote escaped by a
    // backslash, while the apostrophe stays as it is.
    const QString quoted = "\"" + m_home + "/my apps/it's \\\"quarnel\\\"";
    QVERIFY2(unit.contains(("ExecStart=" + quoted + "/bin/quarn\" -c " + quoted + "/config/quarnel.ini\"\n").toUtf8()),
             unit.constData());
    // Shell quoting in uninstall.sh: single quotes around the path, with the apostrophe written as
    // '\'' to close the quotes, add an escaped quote and reopen them.
    QVERIFY(read(dir + "/uninstall.sh").contains(("rm -rf '" + m_home + "/my apps/it'\\''s \"quarnel\"'\n").toUtf8()));
    // The stand-in started the server from that quoted line, and the old password still holds.
    QCOMPARE(signedInName(port, "alice", kPassword), QString("alice"));
    // The new password given on standard input was not applied to the existing sign-in.
    QCOMPARE(signedInName(port, "alice", "another long password"), QString());
    // The unit now points at this folder, so this server is the one later cases talk to.
    m_port = port;
}

void TestCli::uninstallKeepsTheDatabase()
{
    const QString dir = m_home + "/my apps/it's \"quarnel\"";
    // Depends on existingSignInAndAwkwardFolder having installed here.
    if (!QFileInfo::exists(dir + "/uninstall.sh"))
        QSKIP("needs the second installation");
    QProcess uninstall;
    uninstall.setProcessEnvironment(m_env);
    uninstall.setProcessChannelMode(QProcess::MergedChannels);
    uninstall.start(dir + "/uninstall.sh", {});
    QVERIFY(uninstall.waitForFinished(30000));
    // The channels are merged, so output on either stream beyond this line would break the exact
    // comparison.
    QCOMPARE(uninstall.readAll(), QByteArray("Quarnel is removed. Its database is still there.\n"));
    QCOMPARE(uninstall.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(dir));
    // Only the install folder goes; its parent folder stays.
    QVERIFY(QFileInfo::exists(m_home + "/my apps"));
    QVERIFY(!QFileInfo::exists(m_home + "/.config/systemd/user/quarnel.service"));
    QVERIFY(!QFileInfo::exists(m_home + "/.local/share/applications/quarnel.desktop"));
    QVERIFY(read(m_home + "/systemctl.calls").endsWith("--user disable --now quarnel.service\n--user daemon-reload\n"));
    QVERIFY(!QFileInfo::exists(m_home + "/quarn.pid"));
    // The database and the first installation at m_dir both survive.
    QVERIFY(databaseExists());
    QVERIFY(QFileInfo::exists(m_dir + "/bin/quarn"));
}

void TestCli::serverThatNeverAnswers()
{
    if (m_config.isEmpty())
        QSKIP("needs the fresh installation");
    // The kept configuration now points at a port where no PostgreSQL listens: the server
    // gives up at start and says why in its log.
    QSettings ini(m_dir + "/config/quarnel.ini", QSettings::IniFormat);
    // The port one below the cluster's, where nothing listens; sync() puts it on disk before the
    // installer runs.
    ini.setValue("database/port", testdb::port() - 1);
    ini.sync();
    QByteArray out, err;
    // No --dir: m_dir holds an installation, so this is an update, and it exits with 1 after
    // "Waiting for Quarnel to answer…".
    QCOMPARE(install({"--cli"}, QByteArray(), &out, &err), 1);
    QVERIFY(out.endsWith("Waiting for Quarnel to answer…\n"));
    const int port = Engine::installedPort(m_dir);
    QVERIFY2(err.startsWith("Quarnel was started but does not answer on port " + QByteArray::number(port)
                            + ". What it said:\n"),
             err.constData());
    QVERIFY2(err.contains("database"), err.constData());
    // The exact journalctl arguments: the user unit, its last 8 lines, no pager, message text
    // only.
    QCOMPARE(read(m_home + "/journalctl.calls"), QByteArray("--user -u quarnel.service -n 8 --no-pager -o cat\n"));
}

void TestCli::screenshots()
{
    // A home of its own, where nothing is installed yet.
    const QString home = m_root.path() + "/pictures-home";
    // m_env with HOME moved to a fresh folder, so nothing is found installed there.
    QProcessEnvironment env = m_env;
    env.insert("HOME", home);
    const QString folder = m_root.path() + "/pictures";
    const QByteArray calls = read(m_home + "/systemctl.calls");
    // With --screenshots the installer writes its pages as pictures into the given folder; each
    // must be 720 by 560.
    QCOMPARE(install({"--cli", "--screenshots", folder}, QByteArray(), nullptr, nullptr, env), 0);
    for (const char* name : {"1-welcome", "2-postgresql"}) {
        const QImage picture(folder + "/" + name + ".png");
        QCOMPARE(picture.size(), QSize(720, 560));
    }
    // Taking the pictures installs nothing.
    QVERIFY(!QFileInfo::exists(home + "/.local/opt/quarnel"));

    // Where an installation is already, the next page would update it: only the first picture.
    const QString again = m_root.path() + "/pictures-again";
    // This run uses m_env, whose home holds the installation at m_dir, and leaves out --cli.
    QCOMPARE(install({"--screenshots", again}, QByteArray()), 0);
    QVERIFY(QFileInfo::exists(again + "/1-welcome.png"));
    QVERIFY(!QFileInfo::exists(again + "/2-postgresql.png"));
    // The systemctl log is unchanged, so the screenshot run started, stopped and enabled nothing.
    QCOMPARE(read(m_home + "/systemctl.calls"), calls);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
