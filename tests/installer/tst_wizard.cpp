/*
 * Drives the installer's Wizard pages offscreen by filling their named child widgets and then
 * calling the page hooks directly: initializePage, isComplete, validatePage and nextId. Each slot
 * builds its own Wizard, so no page state carries over between slots. The install test changes
 * PATH and puts it back once the failure shows. Modal message boxes raised inside validatePage or
 * the install step are closed by a BoxCloser, whose timer keeps their texts for later checks. The
 * database slot needs a reachable PostgreSQL server, and main selects the offscreen platform
 * before QApplication is built.
 */
#include "FreePort.h"
#include "TestDb.h"

#include "Engine.h"
#include "Wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWizardPage>

#include <memory>
#include <vector>

using installer::Engine;
using installer::Wizard;

namespace {

// Looks a widget up by object name, and ends the whole run through qFatal if it is absent, so a
// renamed widget fails loudly rather than through a null pointer further on.
template <typename T>
T* child(QWizardPage* page, const char* name)
{
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Message boxes are modal: close each one as it comes up and keep its text.
struct BoxCloser {
    // Texts of the closed boxes in the order they came up. Tests read them with value(i), which
    // yields an empty string when fewer boxes appeared.
    QStringList texts;
    QTimer timer;
    BoxCloser()
    {
        // The slot runs whenever events are processed, including inside the local loop of a modal
        // box's exec(), so the box is closed from within the call that opened it. The label is
        // found by Qt's internal message-box object name; any other modal widget is closed without
        // recording text.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                    texts << label->text();
                box->close();
            }
        });
        // Polls every 50 ms from construction onward; the timer dies with the struct at the end of
        // the test's scope.
        timer.start(50);
    }
};

} // namespace

class TestWizard : public QObject {
    Q_OBJECT
private slots:
    void accountChecks_data();
    void accountChecks();
    void portSearchStopsAt8196_data();
    void portSearchStopsAt8196();
    void installedFolderGoesStraightToUpdating();
    void welcomeRefusesRelativeAndForeignFolders();
    void databaseCheck();
    void failedInstallShowsWhyAndOffersClose();
    void doneTellsHowToSignInAndRemove();
};

// Each row gives the three account fields plus the hint text and completeness the page must show.
// The rows probe the name rule with a space and with 65 characters, and the password length
// threshold with 11 and 12 characters. An empty password gets a different hint from a short one.
void TestWizard::accountChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("complete");
    const QString good = "correct horse battery";
    QTest::newRow("good") << "ann.b-c_1" << good << good << "Good." << true;
    QTest::newRow("blank in name") << "ann b" << good << good
                                   << "The name may have letters, digits, dots, dashes and underscores (no spaces)." << false;
    QTest::newRow("name too long") << QString(65, 'a') << good << good
                                   << "The name may have letters, digits, dots, dashes and underscores (no spaces)." << false;
    // Leading and trailing spaces are accepted; accountChecks then expects settings.account to
    // hold the trimmed name.
    QTest::newRow("name trimmed") << "  ann  " << good << good << "Good." << true;
    QTest::newRow("passwords differ") << "ann" << good << good + "x" << "The two passwords are not the same yet." << false;
    QTest::newRow("11 characters") << "ann" << "abcdefghijk" << "abcdefghijk"
                                   << "The password needs at least 12 characters. A few ordinary words strung together make a good one." << false;
    QTest::newRow("nothing typed yet") << "ann" << "" << "" << "At least 12 characters. A few ordinary words strung together make a good one." << false;
    QTest::newRow("12 characters") << "ann" << "abcdefghijkl" << "abcdefghijkl" << "Good." << true;
}

// Setting the line edits' text is enough for the hint and isComplete to change, with no event loop
// turn in between. Only complete rows go on to validatePage, which must store the trimmed name and
// the password unchanged in wizard.settings.
void TestWizard::accountChecks()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QString, hint);
    QFETCH(bool, complete);
    Wizard wizard;
    QWizardPage* page = wizard.page(Wizard::Account);
    child<QLineEdit>(page, "name")->setText(name);
    child<QLineEdit>(page, "password")->setText(password);
    child<QLineEdit>(page, "again")->setText(again);
    QCOMPARE(child<QLabel>(page, "hint")->text(), hint);
    QCOMPARE(page->isComplete(), complete);
    // The account page is a commit page in every row, whether or not it is complete.
    QVERIFY(page->isCommitPage());
    if (complete) {
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.settings.account, name.trimmed());
        QCOMPARE(wizard.settings.accountPassword, password);
    }
}

// Ports from start to start+taken-1 get listeners in this process. With 8190 and 6, ports 8190
// through 8195 are all held, so the search has to end at 8196.
void TestWizard::portSearchStopsAt8196_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("taken");
    QTest::newRow("first taken") << 8180 << 1;
    QTest::newRow("all taken up to 8195") << 8190 << 6;
}

void TestWizard::portSearchStopsAt8196()
{
    QFETCH(int, start);
    QFETCH(int, taken);
    std::vector<std::unique_ptr<QTcpServer>> servers;
    // Computes the expectation with the same Engine::portFree check, starting just past the held
    // ports, so a port busy elsewhere on the machine moves it on too. Example: start 8180, taken 1
    // gives 8181 unless 8181 is busy.
    int expected = start + taken;
    for (int port = start; port < start + taken; ++port) {
        servers.push_back(std::make_unique<QTcpServer>());
        servers.back()->listen(QHostAddress::LocalHost, quint16(port)); // a port in use by others counts as taken too
    }
    // The loop never tests 8196 itself: once expected reaches it the loop stops, so the page must
    // not look beyond 8196.
    while (expected <= 8195 && !Engine::portFree(expected))
        ++expected;
    QTemporaryDir tmp;
    Wizard wizard;
    QWizardPage* page = wizard.page(Wizard::Welcome);
    child<QLineEdit>(page, "folder")->setText(tmp.path() + "/quarnel");
    child<QSpinBox>(page, "port")->setValue(start);
    // Called by hand after the folder and start port are set, so the search starts from the spin
    // box's current value.
    page->initializePage();
    QCOMPARE(child<QSpinBox>(page, "port")->value(), expected);
    // In the second row every port up to 8195 is held here, so the loop can only end at 8196.
    if (taken == 6)
        QCOMPARE(expected, 8196);
}

// A folder holding a .installed marker and a config that sets port 9123 counts as an existing
// install. The port must come from the config and be locked, the commit button must read Update,
// and the next page must be Install rather than Database.
void TestWizard::installedFolderGoesStraightToUpdating()
{
    QTemporaryDir tmp;
    QVERIFY(Engine::writeFile(tmp.path() + "/.installed", "0.1\n", QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(Engine::writeFile(tmp.path() + "/config/quarnel.ini", "[web]\nport=9123\n", QFile::ReadOwner | QFile::WriteOwner));
    Wizard wizard;
    QWizardPage* page = wizard.page(Wizard::Welcome);
    // Given with a trailing slash, yet settings.dir is later compared with tmp.path() without one,
    // so validatePage must normalise the path.
    child<QLineEdit>(page, "folder")->setText(tmp.path() + "/");
    page->initializePage();
    QCOMPARE(child<QSpinBox>(page, "port")->value(), 9123);
    QVERIFY(!child<QSpinBox>(page, "port")->isEnabled());
    QVERIFY(child<QLabel>(page, "status")->text().contains("this <b>updates</b> it"));
    QVERIFY(page->isCommitPage());
    QCOMPARE(page->buttonText(QWizard::CommitButton), QString("Update"));
    QCOMPARE(page->nextId(), int(Wizard::Install));
    QVERIFY(page->validatePage());
    QCOMPARE(wizard.settings.dir, tmp.path());
    QCOMPARE(wizard.settings.port, 9123);
    QVERIFY(wizard.settings.update);

    // Editing the folder without another initializePage call must turn the page back into a fresh
    // install. It then leads to Database, is no commit page, and has the port editable again.
    child<QLineEdit>(page, "folder")->setText(tmp.path() + "/elsewhere");
    QCOMPARE(page->nextId(), int(Wizard::Database));
    QVERIFY(!page->isCommitPage());
    QVERIFY(child<QSpinBox>(page, "port")->isEnabled());
}

// Every one of the three folders must be refused by validatePage with one message box each.
void TestWizard::welcomeRefusesRelativeAndForeignFolders()
{
    QTemporaryDir tmp;
    QVERIFY(Engine::writeFile(tmp.path() + "/notes.txt", "mine", QFile::ReadOwner | QFile::WriteOwner));
    Wizard wizard;
    QWizardPage* page = wizard.page(Wizard::Welcome);
    // The folder checks come after the port's; the default port may be in use on this machine.
    child<QSpinBox>(page, "port")->setValue(freePort());
    BoxCloser boxes;
    // The folders are a blank string, a relative path, and an existing folder that holds notes.txt
    // but no .installed marker. The first two get the same message; the third names the file.
    for (const QString& folder : {QString("  "), QString("relative/quarnel"), tmp.path()}) {
        child<QLineEdit>(page, "folder")->setText(folder);
        QVERIFY(!page->validatePage());
    }
    QCOMPARE(boxes.texts.value(0), QString("Choose a folder to install in."));
    QCOMPARE(boxes.texts.value(1), QString("Choose a folder to install in."));
    QVERIFY2(boxes.texts.value(2).contains("notes.txt"), qPrintable(boxes.texts.value(2)));
    // After three refusals settings.dir is still empty, so nothing is stored unless validation
    // succeeds.
    QVERIFY(wizard.settings.dir.isEmpty());
}

// Skips without a test server. The role created below has LOGIN but not CREATEDB, which drives the
// page into its permission branch. Checks run on initializePage and on each checkAgain click, and
// they fill the status label and the help browser.
void TestWizard::databaseCheck()
{
    QUARN_REQUIRE_DB();
    QSqlDatabase db = testdb::fresh("quarn_installer_wizard");
    // Dropped first so a role left over from an earlier run cannot make CREATE ROLE fail.
    testdb::run(db, "DROP ROLE IF EXISTS quarn_installer_wizard_plain");
    testdb::run(db, "CREATE ROLE quarn_installer_wizard_plain LOGIN");

    Wizard wizard;
    QWizardPage* page = wizard.page(Wizard::Database);
    auto* status = child<QLabel>(page, "status");
    auto* help = child<QTextBrowser>(page, "help");
    // The spaces around the host are dropped by the page, since settings.host is later compared
    // with the bare testdb::host().
    child<QLineEdit>(page, "server")->setText("  " + testdb::host() + " ");
    child<QSpinBox>(page, "port")->setValue(testdb::port());
    child<QLineEdit>(page, "user")->setText(testdb::superuser());
    child<QLineEdit>(page, "database")->setText("quarn_installer_wizard_new");
    page->initializePage();
    // The status must report PostgreSQL 15, so this check expects the test server to be of that
    // major version.
    QVERIFY2(status->text().contains("Found PostgreSQL 15"), qPrintable(status->text()));
    QVERIFY(status->text().contains("The database quarn_installer_wizard_new will be created."));
    QVERIFY(page->isComplete());
    // A database name of only blanks makes the page incomplete without any new check.
    child<QLineEdit>(page, "database")->setText(" ");
    QVERIFY(!page->isComplete());
    child<QLineEdit>(page, "database")->setText("quarn_installer_wizard");
    // Rechecks with the current fields. The database testdb::fresh created above now exists and is
    // reported as reused.
    child<QPushButton>(page, "checkAgain")->click();
    QVERIFY(status->text().contains("The database quarn_installer_wizard is there already and will be used."));
    QVERIFY(page->validatePage());
    QCOMPARE(wizard.settings.host, testdb::host());
    QCOMPARE(wizard.settings.pgPort, testdb::port());
    QCOMPARE(wizard.settings.dbname, QString("quarn_installer_wizard"));

    // Reachable, but this user may neither find nor create the database.
    child<QLineEdit>(page, "user")->setText("quarn_installer_wizard_plain");
    // This database does not exist and the plain role lacks CREATEDB, so the help must show an
    // ALTER ROLE command with the role name double-quoted inside the single-quoted SQL.
    child<QLineEdit>(page, "database")->setText("quarn_installer_wizard_new");
    child<QPushButton>(page, "checkAgain")->click();
    QVERIFY2(status->text().contains("is running, but quarn_installer_wizard_plain may not create databases."),
             qPrintable(status->text()));
    QVERIFY(help->toPlainText().contains("sudo -u postgres psql -c 'ALTER ROLE \"quarn_installer_wizard_plain\" CREATEDB'"));
    QVERIFY(!page->isComplete());

    // Not reachable: how to install PostgreSQL on this kind of system.
    child<QSpinBox>(page, "port")->setValue(testdb::port() - 1);
    // The port one below the server's is assumed to have no PostgreSQL on it.
    child<QPushButton>(page, "checkAgain")->click();
    QVERIFY(status->text().contains("PostgreSQL could not be reached: "));
    // The expected install command depends on Engine::distro(): pacman for "arch" and apt
    // otherwise. The help must also suggest a createuser with createdb and never with superuser
    // rights.
    const QString install = Engine::distro() == "arch" ? "sudo pacman -S postgresql" : "sudo apt install postgresql";
    QVERIFY2(help->toPlainText().contains(install), qPrintable(help->toPlainText()));
    QVERIFY(help->toPlainText().contains("createuser --createdb quarn_installer_wizard_plain"));
    QVERIFY(!help->toPlainText().contains("--superuser"));
    QVERIFY(!page->isComplete());
}

void TestWizard::failedInstallShowsWhyAndOffersClose()
{
    // An update into a folder below a plain file fails at the copy step, whether or not a payload
    // lies beside this program; the stand-in systemctl keeps the real one out of it.
    QTemporaryDir tmp;
    // The script appends its arguments to systemctl.calls next to itself. With tmp/bin put first
    // in PATH, any systemctl call from the install step runs this script and is recorded.
    QVERIFY(Engine::writeFile(tmp.path() + "/bin/systemctl", "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Engine::writeFile(tmp.path() + "/plain", "a file", QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tmp.path() + "/bin:") + path);

    Wizard wizard;
    // "plain" is a regular file, so no folder can be created beneath it and the copy step fails.
    wizard.settings.dir = tmp.path() + "/plain/quarnel";
    wizard.settings.update = true;
    wizard.show();
    QWizardPage* page = wizard.page(Wizard::Install);
    BoxCloser boxes;
    // Starts the install. The title reads Updating because settings.update is set, and Cancel
    // stays disabled while the step runs.
    page->initializePage();
    QCOMPARE(page->title(), QString("Updating"));
    QVERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
    // QTRY_COMPARE processes events until its timeout, which lets the install proceed and lets the
    // BoxCloser close the error box meanwhile.
    QTRY_COMPARE(child<QLabel>(page, "step")->text(), QString("It did not work."));
    qputenv("PATH", path);
    QTRY_COMPARE(boxes.texts.size(), 1);
    const QString why = boxes.texts[0];
    // Which message appears depends on whether installer files lie beside the test binary; either
    // one means the run stopped at or before the copy.
    QVERIFY2(why.startsWith("The installer's files are incomplete") || why.startsWith("Could not copy "), qPrintable(why));
    // The log must end with the same text the box showed.
    QVERIFY(child<QPlainTextEdit>(page, "log")->toPlainText().endsWith(why));
    QCOMPARE(wizard.buttonText(QWizard::CancelButton), QString("Close"));
    QVERIFY(wizard.button(QWizard::CancelButton)->isEnabled());
    QVERIFY(!page->isComplete());
    QFile calls(tmp.path() + "/bin/systemctl.calls");
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // Exactly one call was recorded, a user-level stop of the service, so it runs before the copy
    // and nothing else reached systemctl before the failure.
    QCOMPARE(calls.readAll(), QByteArray("--user stop quarnel.service\n"));
}

void TestWizard::doneTellsHowToSignInAndRemove()
{
    Wizard wizard;
    wizard.settings.dir = "/home/ann/<opt>/quarnel";
    wizard.settings.port = 8123;
    wizard.settings.account = "ann<b>";
    QWizardPage* page = wizard.page(Wizard::Done);
    page->initializePage();
    const QString message = child<QLabel>(page, "message")->text();
    QVERIFY(message.contains("<a href='http://localhost:8123/'>http://localhost:8123/</a>"));
    QVERIFY(message.contains("<b>ann&lt;b&gt;</b>"));
    QVERIFY(child<QLabel>(page, "notes")->text().contains("<code>/home/ann/&lt;opt&gt;/quarnel/uninstall.sh</code>"));
    wizard.settings.update = true;
    page->initializePage();
    QVERIFY(child<QLabel>(page, "message")->text().contains("It was updated; sign in as before."));
}

int main(int argc, char* argv[])
{
    // Must be set before QApplication is constructed, because the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWizard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizard.moc"
