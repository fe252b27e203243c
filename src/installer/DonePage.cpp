/*
 * Last wizard page: it says where the server answers and how to sign in, offers a button that
 * opens that address in the browser, and lists follow-up notes. All text is built in
 * initializePage from the wizard's settings, which earlier pages and the install have filled by
 * the time it is shown.
 */
#include "DonePage.h"

#include "Engine.h"
#include "InstallTexts.h"
#include "Markup.h"
#include "Wizard.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace installer {

DonePage::DonePage(Wizard* wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
{
    setTitle(QStringLiteral("Quarnel is ready"));
    m_form.message = richLabel(this, QStringLiteral("message"));
    m_form.message->setOpenExternalLinks(true);
    // Lets the link in the message be clicked; the notes are only selectable, so their commands
    // can be copied.
    m_form.message->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_form.open = new QPushButton(QStringLiteral("Open Quarnel"), this);
    m_form.open->setObjectName(QStringLiteral("open"));
    m_form.notes = richLabel(this, QStringLiteral("notes"));
    m_form.notes->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_form.open);
    buttonRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_form.message);
    layout->addLayout(buttonRow);
    layout->addSpacing(12);
    layout->addWidget(m_form.notes);
    layout->addStretch(1);

    connect(m_form.open, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(address(m_wizard->settings.port))); });
}

void DonePage::initializePage()
{
    const Settings& s = m_wizard->settings;
    QString message = QStringLiteral("<p>Quarnel runs at <a href='%1'>%1</a>. It starts by itself when you log in, "
                                     "and <b>Quarnel</b> in your app menu opens it.</p>")
                          .arg(address(s.port));
    // An update creates no new sign-in, so no account name is shown.
    if (s.update)
        message += QStringLiteral("<p>It was updated; sign in as before.</p>");
    else
        message += QStringLiteral("<p>Sign in as <b>%1</b> with the password you chose.</p>").arg(s.account.toHtmlEscaped());
    m_form.message->setText(message);

    QStringList notes;
    // An empty result means mdb-schema was not found on the PATH; the note then says how to get
    // it.
    if (Engine::mdbTools().isEmpty())
        notes << (Engine::distro() == QLatin1String("arch")
                      ? QStringLiteral("To import Microsoft Access files, install mdbtools from the AUR: <code>yay -S mdbtools</code>")
                      : QStringLiteral("To import Microsoft Access files, install mdbtools: <code>sudo apt install mdbtools</code>"));
    // The uninstall script path is escaped like any other folder text placed in the markup.
    notes << QStringLiteral("To remove Quarnel later: <code>%1/uninstall.sh</code>").arg(s.dir.toHtmlEscaped());
    m_form.notes->setText(notes.join(QStringLiteral("<br><br>")));
}

} // namespace installer
