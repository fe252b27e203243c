/*
 * Builds the five pages under the ids of PageId and keeps the install page so that closing can be
 * refused while it runs.
 */
#include "Wizard.h"

#include "AccountPage.h"
#include "DatabasePage.h"
#include "DonePage.h"
#include "InstallPage.h"
#include "WelcomePage.h"

namespace installer {

Wizard::Wizard(QWidget* parent)
    : QWizard(parent)
    , m_install(new InstallPage(this))
{
    setWindowTitle(QStringLiteral("Quarnel installer"));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoCancelButtonOnLastPage);
    setPage(Welcome, new WelcomePage(this));
    setPage(Database, new DatabasePage(this));
    setPage(Account, new AccountPage(this));
    setPage(Install, m_install);
    setPage(Done, new DonePage(this));
    resize(720, 560);
}

void Wizard::reject()
{
    // While the engine runs a close request is dropped without a message.
    if (!m_install->running())
        QWizard::reject();
}

} // namespace installer
