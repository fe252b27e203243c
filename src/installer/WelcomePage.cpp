/*
 * The wizard's first page: the install folder and web port, and whether this is a fresh install or
 * an update. `refresh` runs on every edit; when the folder holds an installation it pins the port
 * to that installation's, disables the port box and makes this a commit page labelled Update whose
 * next page is Install. Otherwise it warns about a missing libpq or a taken port. initializePage
 * searches for a free port once, and validatePage checks again before writing dir, port and update
 * into the wizard's settings.
 */
#include "WelcomePage.h"

#include "Engine.h"
#include "Markup.h"
#include "Wizard.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace installer {

namespace {

// The end of the free-port search: from 8096 it tries at most 100 ports. If all are taken the
// value is left at 8196, which `refresh` then checks like any other.
constexpr int kLastSearchedPort = 8195;

} // namespace

WelcomePage::WelcomePage(Wizard* wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
{
    setTitle(QStringLiteral("Install Quarnel %1").arg(QStringLiteral("0.1")));
    // Shown in place of Next when `refresh` makes this a commit page, i.e. for an update.
    setButtonText(QWizard::CommitButton, QStringLiteral("Update"));

    auto* intro = new QLabel(QStringLiteral(
        "Quarnel lets you design PostgreSQL databases the way you did in Microsoft Access, in your web "
        "browser. This installs it for you (no administrator password needed): it starts when you log in, "
        "and the app menu opens it."), this);
    intro->setWordWrap(true);

    m_form.folder = new QLineEdit(Engine::defaultDir(), this);
    m_form.folder->setObjectName(QStringLiteral("folder"));
    m_form.choose = new QPushButton(QStringLiteral("Choose…"), this);
    m_form.choose->setObjectName(QStringLiteral("choose"));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_form.folder, 1);
    folderRow->addWidget(m_form.choose);

    m_form.port = new QSpinBox(this);
    m_form.port->setObjectName(QStringLiteral("port"));
    // Keeps to ports an ordinary user's server can bind.
    m_form.port->setRange(1024, 65535);
    m_form.port->setValue(8096);
    m_form.port->setMaximumWidth(110);
    m_form.port->setToolTip(QStringLiteral("Quarnel answers at this port on this computer only."));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Install in"), folderRow);
    form->addRow(QStringLiteral("Web port"), m_form.port);

    m_form.status = richLabel(this, QStringLiteral("status"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(12);
    layout->addLayout(form);
    layout->addSpacing(12);
    layout->addWidget(m_form.status);
    layout->addStretch(1);

    connect(m_form.choose, &QPushButton::clicked, this, &WelcomePage::choose);
    // Both edits run `refresh`, so the installed check and the port check follow every keystroke.
    connect(m_form.folder, &QLineEdit::textChanged, this, &WelcomePage::refresh);
    connect(m_form.port, &QSpinBox::valueChanged, this, &WelcomePage::refresh);
}

QString WelcomePage::folder() const
{
    const QString text = m_form.folder->text().trimmed();
    // Empty stays empty so validatePage can reject it; otherwise cleaned, e.g. "/home/u/quarnel/"
    // becomes "/home/u/quarnel".
    return text.isEmpty() ? QString() : QDir::cleanPath(text);
}

void WelcomePage::choose()
{
    QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Install Quarnel in"), QDir::homePath());
    if (dir.isEmpty())
        return;
    // Picks a dedicated subfolder, since the uninstall script removes the whole folder: /home/u
    // becomes /home/u/quarnel.
    if (!dir.endsWith(QLatin1String("quarnel")))
        dir += QStringLiteral("/quarnel");
    m_form.folder->setText(dir);
}

void WelcomePage::initializePage()
{
    // An existing installation keeps its port, which `refresh` sets, so the search is only for a
    // fresh install.
    if (!Engine::installedAt(folder())) {
        int port = m_form.port->value();
        while (port <= kLastSearchedPort && !Engine::portFree(port))
            ++port;
        m_form.port->setValue(port);
    }
    refresh();
}

void WelcomePage::refresh()
{
    const bool installed = Engine::installedAt(folder());
    QStringList lines;
    if (installed) {
        // An update keeps its configuration, so the port is the one the server uses already.
        m_form.port->setValue(Engine::installedPort(folder()));
        lines << good(QStringLiteral("Quarnel is installed here already: this <b>updates</b> it. Your settings, "
                                     "sign-ins and designs stay as they are."));
    }
    if (!Engine::hasLibpq())
        lines << bad(QStringLiteral("PostgreSQL's client library (libpq) is missing. Install PostgreSQL first "
                                    "(the next page says how)."));
    // For an update the port comes from the installation, so it is not checked.
    if (!installed && !Engine::portFree(m_form.port->value()))
        lines << bad(QStringLiteral("Something else uses port %1 already; choose another.").arg(m_form.port->value()));
    m_form.status->setText(lines.join(QStringLiteral("<br>")));
    m_form.port->setEnabled(!installed);
    // A commit page has no Back after it, and its button reads Update.
    setCommitPage(installed);
}

bool WelcomePage::validatePage()
{
    const QString dir = folder();
    // Settings.dir must be absolute and cleaned, so a relative path is refused here.
    if (dir.isEmpty() || QDir::isRelativePath(dir)) {
        QMessageBox::warning(this, title(), QStringLiteral("Choose a folder to install in."));
        return false;
    }
    const bool update = Engine::installedAt(dir);
    const int port = m_form.port->value();
    // The port may have been taken since `refresh` looked, so it is checked again; the folder
    // refusal applies only to a fresh install, as an update's folder holds an installation
    // already.
    if (!update) {
        if (!Engine::portFree(port)) {
            QMessageBox::warning(this, title(), QStringLiteral("Something else uses port %1 already; choose another.").arg(port));
            return false;
        }
        const QString refusal = Engine::refuseFolder(dir);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(this, title(), refusal);
            return false;
        }
    }
    m_wizard->settings.dir = dir;
    m_wizard->settings.port = port;
    m_wizard->settings.update = update;
    return true;
}

int WelcomePage::nextId() const
{
    // Decided from the current text, not the saved settings, so it matches what `refresh` showed.
    return Engine::installedAt(folder()) ? Wizard::Install : Wizard::Database;
}

} // namespace installer
