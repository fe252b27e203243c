/*
 * Tests the installer engine's helpers one by one, called directly without running a whole
 * installation: systemd and shell quoting and the unit text built from them, the refusal of unsafe
 * settings, file writing and tree copying by replacement, running child programs, reading
 * os-release, recognising or refusing an install folder, checking a port and probing PostgreSQL.
 * Data-driven cases pair a _data function that fills rows with a test function that fetches one
 * row at a time. Only probe needs the test database, and systemdRunsTheProgramTheUnitNames skips
 * without systemd-analyze.
 */
#include "TestDb.h"

#include "Engine.h"
#include "InstallTexts.h"
#include "SafeSettings.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using installer::Engine;

class TestEngine : public QObject {
    Q_OBJECT
private slots:
    void systemdQuoting_data();
    void systemdQuoting();
    void shellQuotingSurvivesTheShell_data();
    void shellQuotingSurvivesTheShell();
    void unitQuotesBothPaths();
    void systemdRunsTheProgramTheUnitNames_data();
    void systemdRunsTheProgramTheUnitNames();
    void unsafeSettingsAreRefused_data();
    void unsafeSettingsAreRefused();
    void refusedSettingsTouchNothing();
    void writeFileReplacesWholeAndRefusesWithoutTouchingTheOld();
    void copyTreeTakesHiddenFilesAndModesAndReplacesRatherThanOverwrites();
    void execReportsOutputInputAndFailures();
    void distro_data();
    void distro();
    void installedAtNeedsMarkerAndConfig();
    void refuseFolderWithOtherFiles();
    void portFree();
    void probe();
};

void TestEngine::systemdQuoting_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("quoted");
    // A path of ordinary characters goes into the unit bare.
    QTest::newRow("plain path unchanged") << "/home/ann/.local/opt/quarnel/bin/quarn" << "/home/ann/.local/opt/quarnel/bin/quarn";
    // A blank would split the word in two, so the whole word goes in double quotes.
    QTest::newRow("blank quotes") << "/home/ann/my apps/quarn" << "\"/home/ann/my apps/quarn\"";
    // Inside double quotes a double quote is escaped with a backslash, and a backslash is doubled,
    // as the next row shows.
    QTest::newRow("double quote escaped") << "/a\"b" << "\"/a\\\"b\"";
    QTest::newRow("backslash doubled") << "/a\\b" << "\"/a\\\\b\"";
    // systemd would take the quote as the start of a quoted part, even inside the word.
    QTest::newRow("single quote quoted") << "/it's" << "\"/it's\"";
    // An empty word still has to stay one argument, hence two quotes.
    QTest::newRow("empty word quoted") << "" << "\"\"";
    // "%" starts a systemd specifier and "$" a variable, so each is doubled while the word
    // otherwise stays bare.
    QTest::newRow("specifier doubled") << "/50%" << "/50%%";
    QTest::newRow("variable doubled") << "/a$HOME" << "/a$$HOME";
}

void TestEngine::systemdQuoting()
{
    QFETCH(QString, word);
    QFETCH(QString, quoted);
    QCOMPARE(installer::systemdQuote(word), quoted);
    // The program takes no variables, so its "$" stays single; everything else is alike.
    QString program = quoted;
    // Example: "/a$HOME" becomes "/a$$HOME" from systemdQuote but "/a$HOME" from systemdProgram.
    QCOMPARE(installer::systemdProgram(word), program.replace("$$", "$"));
}

void TestEngine::systemdRunsTheProgramTheUnitNames_data()
{
    QTest::addColumn<QString>("folder");
    // Folder names with blanks, "$" and "%", which systemd itself must read back into the path
    // created below.
    QTest::newRow("blanks") << "my apps";
    QTest::newRow("dollar") << "a$HOME";
    QTest::newRow("dollar and blank") << "a $HOME b";
    QTest::newRow("percent") << "50% off";
    QTest::newRow("all of them") << "x $y 5%z  two blanks";
}

void TestEngine::systemdRunsTheProgramTheUnitNames()
{
    // systemd's own reading of the unit: it checks that the program it finds there exists.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not on this computer");
    QFETCH(QString, folder);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/" + folder;
    QVERIFY(QDir().mkpath(dir + "/bin"));
    // verify reports a missing program, as the end of this test shows, so a copy of /bin/true
    // stands for the server.
    QVERIFY(QFile::copy("/bin/true", dir + "/bin/quarn"));
    QVERIFY(QFile::setPermissions(dir + "/bin/quarn", QFile::ReadOwner | QFile::ExeOwner));
    const QString unit = tmp.path() + "/quarnel.service";
    QVERIFY(Engine::writeFile(unit, installer::unitText(dir + "/bin/quarn", dir + "/config/quarnel.ini").toUtf8(),
                              QFile::ReadOwner | QFile::WriteOwner));
    QString output;
    const bool ok = Engine::exec(analyze, {"verify", "--man=no", unit}, &output);
    // Passing means systemd-analyze succeeded and printed no complaint at all about the unit.
    QVERIFY2(ok && output.isEmpty(), qPrintable(output));

    // The same check does see a path that does not exist.
    QVERIFY(QFile::remove(dir + "/bin/quarn"));
    // Removing the program makes the same verify fail, so the passing run above really resolved
    // the path.
    QVERIFY(!Engine::exec(analyze, {"verify", "--man=no", unit}, &output));
}

void TestEngine::unsafeSettingsAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // %1 takes the field's name as the user sees it, such as "install folder".
    const QString control = QStringLiteral("The %1 must not contain control characters such as line breaks or tabs.");
    const QString quotes = QStringLiteral("The install folder must not contain quotes or backslashes: systemd cannot "
                                          "start a program from such a folder.");
    // An empty expected message means the settings are accepted: blanks, "$" and "%" in the folder
    // pass.
    QTest::newRow("ordinary settings") << "dir" << "/home/ann/my apps/quarnel $1 50%" << "";
    // A line break in the folder would add a unit line such as ExecStartPre; one in the database
    // name would start a new shell command.
    QTest::newRow("line break in the folder adds unit lines")
        << "dir" << "/home/ann/q\nExecStartPre=/bin/rm -rf /home/ann" << control.arg("install folder");
    QTest::newRow("line break in the database name adds commands")
        << "dbname" << "quarnel\nrm -rf ~" << control.arg("database name");
    QTest::newRow("carriage return in the host") << "host" << "/run/postgresql\r" << control.arg("PostgreSQL host");
    QTest::newRow("tab in the user") << "user" << "ann\tx" << control.arg("PostgreSQL user name");
    QTest::newRow("nul in the password") << "password" << QString("pw") + QChar(0) << control.arg("PostgreSQL password");
    QTest::newRow("escape in the sign-in") << "account" << "ann\x1b[2J" << control.arg("sign-in name");
    QTest::newRow("line break in the sign-in password")
        << "accountPassword" << "a long password\nsecond" << control.arg("sign-in password");
    // U+2028, a line separator, counts as a control character too, not only ASCII ones.
    QTest::newRow("line separator in the folder") << "dir" << QString("/home/a") + QChar(0x2028) << control.arg("install folder");
    // Quotes and backslashes are refused only in the folder; the last row puts them in the
    // password and expects acceptance.
    QTest::newRow("apostrophe in the folder") << "dir" << "/home/ann/it's" << quotes;
    QTest::newRow("double quote in the folder") << "dir" << "/home/ann/\"q\"" << quotes;
    QTest::newRow("backslash in the folder") << "dir" << "/home/ann/a\\b" << quotes;
    QTest::newRow("quotes elsewhere are fine") << "password" << "it's \"quoted\" \\" << "";
}

void TestEngine::unsafeSettingsAreRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    installer::Settings s;
    s.dir = "/home/ann/.local/opt/quarnel";
    s.host = "/run/postgresql";
    // A valid baseline; each row then overwrites exactly one field.
    s.user = s.account = s.dbname = "ann";
    s.accountPassword = "a long password";
    // Maps each row's field name to the member it sets, so one test body covers every field.
    QHash<QString, QString*> fields{{"dir", &s.dir}, {"host", &s.host}, {"user", &s.user}, {"password", &s.password},
                                    {"dbname", &s.dbname}, {"account", &s.account}, {"accountPassword", &s.accountPassword}};
    *fields.value(field) = value;
    QCOMPARE(installer::unsafeSetting(s), message);
}

void TestEngine::refusedSettingsTouchNothing()
{
    QTemporaryDir tmp;
    installer::Settings s;
    // A line break in the folder makes run refuse at once.
    s.dir = tmp.path() + "/quarnel\nExecStartPre=/bin/true";
    s.dbname = "quarnel";
    Engine engine;
    QSignalSpy finished(&engine, &Engine::finished);
    QSignalSpy progress(&engine, &Engine::progress);
    engine.run(s);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(finished[0][1].toString(),
             QString("The install folder must not contain control characters such as line breaks or tabs."));
    // Refused before any step: no progress signal and the temporary folder stays empty, so nothing
    // of the install folder was made.
    QCOMPARE(progress.size(), 0);
    QVERIFY(QDir(tmp.path()).isEmpty());
}

void TestEngine::shellQuotingSurvivesTheShell_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("plain") << "/home/ann/quarnel";
    QTest::newRow("single quote") << "/home/ann/it's quarnel";
    // Command substitution, backticks, a double-quoted part and shell operators: any of them left
    // unquoted would change what printf prints or run something.
    QTest::newRow("shell characters") << "/tmp/$(touch x) `y` \"z\" ;&|*";
}

void TestEngine::shellQuotingSurvivesTheShell()
{
    QFETCH(QString, word);
    QString output;
    // printf %s prints its argument unchanged with no newline, so the output equals the word only
    // if the shell read the quoted form back as exactly that one word.
    QVERIFY(Engine::exec("sh", {"-c", "printf %s " + installer::shellQuote(word)}, &output));
    QCOMPARE(output, word);
}

void TestEngine::unitQuotesBothPaths()
{
    // Both the program and the configuration path go through systemd quoting, so a blank in either
    // one gets quoted.
    QCOMPARE(installer::unitText("/h/my apps/bin/quarn", "/h/my apps/config/quarnel.ini"),
             QString("[Unit]\nDescription=Quarnel (design PostgreSQL databases in your browser)\nAfter=network.target\n\n"
                     "[Service]\nExecStart=\"/h/my apps/bin/quarn\" -c \"/h/my apps/config/quarnel.ini\"\n"
                     "Restart=on-failure\nRestartSec=3\n\n[Install]\nWantedBy=default.target\n"));
}

void TestEngine::writeFileReplacesWholeAndRefusesWithoutTouchingTheOld()
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/deep/er/file.txt";
    QString error;
    // writeFile creates the missing folders "deep/er" on the way.
    QVERIFY(Engine::writeFile(path, "first", QFile::ReadOwner | QFile::WriteOwner, &error));
    QVERIFY(Engine::writeFile(path, "second", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second"));
    // The second write also sets the new mode; the mask keeps only the owner, group and other
    // flags.
    QCOMPARE(file.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The temporary ".new" file is gone after a successful write.
    QVERIFY(!QFile::exists(path + ".new"));

    // A ".new" that cannot be made (its name is taken by a folder) leaves the old file alone.
    QVERIFY(QDir().mkpath(path + ".new"));
    QVERIFY(!Engine::writeFile(path, "third", QFile::ReadOwner, &error));
    QVERIFY2(error.startsWith("Could not write " + path + ": "), qPrintable(error));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("second"));
}

void TestEngine::copyTreeTakesHiddenFilesAndModesAndReplacesRatherThanOverwrites()
{
    QTemporaryDir tmp;
    const QString from = tmp.path() + "/from", to = tmp.path() + "/to";
    QVERIFY(Engine::writeFile(from + "/bin/quarn", "new program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Engine::writeFile(from + "/.hidden/inside", "hidden", QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(Engine::writeFile(to + "/bin/quarn", "old program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A second name for the old file stands for a process that has it open.
    QCOMPARE(::link(qPrintable(to + "/bin/quarn"), qPrintable(to + "/running")), 0);

    QString error;
    QVERIFY2(Engine::copyTree(from, to, &error), qPrintable(error));
    QFile program(to + "/bin/quarn");
    QVERIFY(program.open(QIODevice::ReadOnly));
    QCOMPARE(program.readAll(), QByteArray("new program"));
    QVERIFY(program.permissions() & QFile::ExeOwner);
    QFile hidden(to + "/.hidden/inside");
    QVERIFY(hidden.open(QIODevice::ReadOnly));
    QCOMPARE(hidden.readAll(), QByteArray("hidden"));
    QFile running(to + "/running");
    QVERIFY(running.open(QIODevice::ReadOnly));
    // The linked name keeps "old program": the new file took the path under a new inode instead of
    // being written over the old one.
    QCOMPARE(running.readAll(), QByteArray("old program"));
    // No ".new" file is left behind by the copy either.
    QVERIFY(!QFile::exists(to + "/bin/quarn.new"));
}

void TestEngine::execReportsOutputInputAndFailures()
{
    QString output;
    // The fourth argument goes to the program's standard input.
    QVERIFY(Engine::exec("sh", {"-c", "read line; echo \"got $line\"; echo oops >&2"}, &output, "secret words\n"));
    // Standard error follows standard output in the result, and the trailing newline is gone.
    QCOMPARE(output, QString("got secret words\noops"));
    // A nonzero exit counts as failure, yet the output is still returned.
    QVERIFY(!Engine::exec("sh", {"-c", "echo failing; exit 3"}, &output));
    QCOMPARE(output, QString("failing"));
    QVERIFY(!Engine::exec("/no/such/program", {}, &output));
    // A program that cannot start gives false and a message naming it.
    QCOMPARE(output, QString("/no/such/program could not be started"));
}

void TestEngine::distro_data()
{
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("expected");
    // ID decides, and ID_LIKE maps derived systems: Manjaro to arch, Linux Mint through "ubuntu
    // debian" to debian.
    QTest::newRow("arch") << QByteArray("NAME=\"Arch Linux\"\nID=arch\n") << "arch";
    QTest::newRow("arch-based") << QByteArray("NAME=Manjaro\nID=manjaro\nID_LIKE=arch\n") << "arch";
    QTest::newRow("mint") << QByteArray("NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n") << "debian";
    QTest::newRow("debian") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n") << "debian";
    // Any other system, and a missing file, give an empty string.
    QTest::newRow("other") << QByteArray("NAME=Fedora\nID=fedora\n") << "";
    QTest::newRow("no file") << QByteArray() << "";
}

void TestEngine::distro()
{
    QFETCH(QByteArray, osRelease);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/os-release";
    // The "no file" row writes nothing, so distro reads a path that does not exist.
    if (!osRelease.isEmpty())
        QVERIFY(Engine::writeFile(path, osRelease, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(Engine::distro(path), expected);
}

void TestEngine::installedAtNeedsMarkerAndConfig()
{
    QTemporaryDir tmp;
    QVERIFY(!Engine::installedAt(tmp.path()));
    // The marker alone is not enough; the configuration file has to be there too.
    QVERIFY(Engine::writeFile(tmp.path() + "/.installed", "0.1\n", QFile::ReadOwner));
    QVERIFY(!Engine::installedAt(tmp.path()));
    QVERIFY(Engine::writeFile(tmp.path() + "/config/quarnel.ini", "", QFile::ReadOwner));
    QVERIFY(Engine::installedAt(tmp.path()));
}

void TestEngine::refuseFolderWithOtherFiles()
{
    QTemporaryDir tmp;
    // A folder that does not exist yet can be installed into.
    QVERIFY(Engine::refuseFolder(tmp.path() + "/not-yet").isEmpty());
    QVERIFY(Engine::writeFile(tmp.path() + "/config/quarnel.ini", "", QFile::ReadOwner));
    // Files the installer itself makes, even a leftover "uninstall.sh.new", do not make a folder
    // refused.
    QVERIFY(Engine::writeFile(tmp.path() + "/uninstall.sh.new", "", QFile::ReadOwner));
    QVERIFY(Engine::refuseFolder(tmp.path()).isEmpty());
    QVERIFY(Engine::writeFile(tmp.path() + "/thesis.odt", "years of work", QFile::ReadOwner));
    // One foreign file is enough; the refusal names it and tells the user what to choose instead.
    const QString refusal = Engine::refuseFolder(tmp.path());
    QVERIFY2(refusal.contains("thesis.odt") && refusal.contains("choose an empty or new folder"), qPrintable(refusal));
}

void TestEngine::portFree()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port; while listening it counts as taken, and after close
    // it is free again.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    QVERIFY(!Engine::portFree(port));
    server.close();
    QVERIFY(Engine::portFree(port));
}

void TestEngine::probe()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh("quarn_installer_engine");
    // A login role with no further rights, made fresh each run.
    testdb::run(db, "DROP ROLE IF EXISTS quarn_installer_plain");
    testdb::run(db, "CREATE ROLE quarn_installer_plain LOGIN");

    // Empty password for the superuser; the test expects the database that testdb::fresh set up to
    // be found.
    installer::Probe p = Engine::probe(testdb::host(), testdb::port(), testdb::superuser(), "", "quarn_installer_engine");
    QVERIFY2(p.ok, qPrintable(p.error));
    QVERIFY(p.exists);
    QVERIFY(p.canCreate);
    // The test cluster is expected to run PostgreSQL 15; version holds the server's version
    // string.
    QVERIFY(p.version.startsWith("15"));

    // A database that is not there still makes a successful probe, with exists false, and the
    // plain role cannot create one.
    p = Engine::probe(testdb::host(), testdb::port(), "quarn_installer_plain", "", "quarn_installer_nothere");
    QVERIFY(p.ok);
    QVERIFY(!p.exists);
    QVERIFY(!p.canCreate);

    // Nothing listens on the port one below the cluster's: the first line of libpq's complaint.
    p = Engine::probe(testdb::host(), testdb::port() - 1, testdb::superuser(), "", "quarnel");
    QVERIFY(!p.ok);
    // The error is a single line starting with libpq's "connection to server", not the whole
    // multi-line message.
    QVERIFY2(p.error.contains("connection to server") && !p.error.contains('\n'), qPrintable(p.error));
    // The probe removes its named connection afterwards, so none is left registered.
    QVERIFY(!QSqlDatabase::contains("installer-probe"));
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
