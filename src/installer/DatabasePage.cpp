/*
 * Wizard page that tests the PostgreSQL connection the server will use and explains what to do
 * when that fails. check probes with the current fields and stores the Probe, then writes the
 * status line and the help pane from it. isComplete reads that stored Probe, so Next is enabled
 * only after a probe found a running server where the database exists or the user may create it.
 * The probe runs on entering the page and on Check again, not on every edit, so a changed field
 * keeps the old result until checked. Emptying the database name, though, disables Next at once.
 */
#include "DatabasePage.h"

#include "Engine.h"
#include "Markup.h"
#include "Wizard.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace installer {

namespace {

QLineEdit* lineEdit(QWidget* parent, const QString& name, const QString& text = QString())
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

} // namespace

DatabasePage::DatabasePage(Wizard* wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
{
    setTitle(QStringLiteral("PostgreSQL"));
    setSubTitle(QStringLiteral("Quarnel keeps its own small database (your sign-ins, saved connections and "
                               "diagram layouts) in PostgreSQL."));

    m_form.status = richLabel(this, QStringLiteral("status"));
    m_form.server = lineEdit(this, QStringLiteral("server"));
    m_form.server->setToolTip(QStringLiteral("A socket folder such as /var/run/postgresql, or a host name."));
    m_form.port = new QSpinBox(this);
    m_form.port->setObjectName(QStringLiteral("port"));
    // The full TCP port range; 5432 is PostgreSQL's standard port.
    m_form.port->setRange(1, 65535);
    m_form.port->setValue(5432);
    m_form.port->setMaximumWidth(110);
    m_form.user = lineEdit(this, QStringLiteral("user"));
    m_form.password = lineEdit(this, QStringLiteral("password"));
    m_form.password->setEchoMode(QLineEdit::Password);
    m_form.password->setPlaceholderText(QStringLiteral("empty when you sign in as yourself"));
    m_form.database = lineEdit(this, QStringLiteral("database"), QStringLiteral("quarnel"));
    m_form.checkAgain = new QPushButton(QStringLiteral("Check again"), this);
    m_form.checkAgain->setObjectName(QStringLiteral("checkAgain"));
    // A browser rather than a label: the install commands are long and the links open outside.
    m_form.help = new QTextBrowser(this);
    m_form.help->setObjectName(QStringLiteral("help"));
    m_form.help->setOpenExternalLinks(true);

    auto* box = new QGroupBox(QStringLiteral("Where Quarnel keeps its own data"), this);
    auto* form = new QFormLayout(box);
    form->addRow(QStringLiteral("Server"), m_form.server);
    form->addRow(QStringLiteral("Port"), m_form.port);
    form->addRow(QStringLiteral("User"), m_form.user);
    form->addRow(QStringLiteral("Password"), m_form.password);
    form->addRow(QStringLiteral("Database"), m_form.database);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_form.checkAgain);
    form->addRow(buttonRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_form.status);
    layout->addWidget(box);
    layout->addWidget(m_form.help, 1);

    connect(m_form.checkAgain, &QPushButton::clicked, this, &DatabasePage::check);
    // Only the database field re-evaluates isComplete while typing, because it is the only field
    // whose text isComplete checks directly.
    connect(m_form.database, &QLineEdit::textChanged, this, &DatabasePage::completeChanged);
}

void DatabasePage::initializePage()
{
    // The server field doubles as a first-visit flag: defaults go in only then, so edits survive
    // re-entering the page, while the probe still runs each time.
    if (m_form.server->text().isEmpty()) {
        m_form.server->setText(Engine::socketDir());
        m_form.user->setText(defaultUserName());
    }
    check();
}

void DatabasePage::check()
{
    const QString user = m_form.user->text().trimmed();
    const QString database = m_form.database->text().trimmed();
    // The password is passed untrimmed, unlike the other text fields.
    m_probe = Engine::probe(m_form.server->text().trimmed(), m_form.port->value(), user, m_form.password->text(),
                            database);
    // Three outcomes: usable (the database exists or may be created), reachable but without the
    // right to create it, or unreachable.
    if (m_probe.ok && (m_probe.exists || m_probe.canCreate)) {
        const QString what = m_probe.exists ? QStringLiteral("The database %1 is there already and will be used.")
                                            : QStringLiteral("The database %1 will be created.");
        // Values from the server and the fields are HTML-escaped before they go into the markup.
        m_form.status->setText(good(QStringLiteral("Found PostgreSQL %1, signed in as %2. ")
                                        .arg(m_probe.version.toHtmlEscaped(), user.toHtmlEscaped())
                                    + what.arg(database.toHtmlEscaped())));
        m_form.help->setHtml(QStringLiteral("<p>Everything needed is here. Choose <b>Next</b>.</p>"));
    } else if (m_probe.ok) {
        m_form.status->setText(bad(QStringLiteral("PostgreSQL %1 is running, but %2 may not create databases.")
                                       .arg(m_probe.version.toHtmlEscaped(), user.toHtmlEscaped())));
        m_form.help->setHtml(QStringLiteral("<p>Give your PostgreSQL user that right (it asks for your computer "
                                            "password), then choose <b>Check again</b>:</p>")
                             + code(QStringLiteral("sudo -u postgres psql -c 'ALTER ROLE \"%1\" CREATEDB'").arg(user)));
    } else {
        m_form.status->setText(bad(QStringLiteral("PostgreSQL could not be reached: %1").arg(m_probe.error.toHtmlEscaped())));
        m_form.help->setHtml(installHelp(user));
    }
    emit completeChanged();
}

QString DatabasePage::installHelp(const QString& user) const
{
    QString help;
    // Any system not detected as Arch-based, including one not recognised at all, gets the apt
    // instructions.
    if (Engine::distro() == QLatin1String("arch")) {
        help = QStringLiteral("<p>On Omarchy or another Arch-based system, install and start PostgreSQL in a terminal "
                              "(it asks for your password), then choose <b>Check again</b>:</p>")
            + code(QStringLiteral("sudo pacman -S postgresql\nsudo -u postgres initdb -D /var/lib/postgres/data "
                                  "--auth-local=peer --auth-host=scram-sha-256\nsudo systemctl enable --now postgresql\n"
                                  "sudo -u postgres createuser --createdb %1")
                       .arg(user));
    } else {
        help = QStringLiteral("<p>On Linux Mint or Ubuntu, install PostgreSQL in a terminal (it asks for your password), "
                              "then choose <b>Check again</b>:</p>")
            + code(QStringLiteral("sudo apt install postgresql\nsudo -u postgres createuser --createdb %1").arg(user));
    }
    // Everyone who opens a database over the socket acts as this user, so it gets no more.
    help += QStringLiteral("<p>Quarnel only needs to create its own database, so your PostgreSQL user gets that "
                           "right and is not made a superuser.</p>");
    help += QStringLiteral("<p>Already have PostgreSQL elsewhere, or with a password? Fill in the fields above and "
                           "choose <b>Check again</b>.</p>");
    // The restart advice appears when Qt's PostgreSQL driver is missing or the probe's error
    // mentions libpq, which Engine::probe reports when the driver cannot be loaded. hasLibpq picks
    // the wording: if the library loads now, it was installed while the page was open.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")) || m_probe.error.contains(QLatin1String("libpq"))) {
        help += Engine::hasLibpq()
            ? QStringLiteral("<p><b>PostgreSQL is installed now: close this installer and start it again</b> to continue.</p>")
            : QStringLiteral("<p>After installing PostgreSQL, <b>close this installer and start it again</b>.</p>");
    }
    return help;
}

bool DatabasePage::isComplete() const
{
    // Mirrors the success branch of check plus a non-empty database name; it reads the stored
    // probe and opens no connection itself.
    return m_probe.ok && (m_probe.exists || m_probe.canCreate) && !m_form.database->text().trimmed().isEmpty();
}

bool DatabasePage::validatePage()
{
    // Always accepts, since isComplete already gates the button that leads here.
    Settings& s = m_wizard->settings;
    s.host = m_form.server->text().trimmed();
    s.pgPort = m_form.port->value();
    s.user = m_form.user->text().trimmed();
    s.password = m_form.password->text();
    s.dbname = m_form.database->text().trimmed();
    return true;
}

} // namespace installer
