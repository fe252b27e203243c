/*
 * Opens the wizard, saves a picture of the welcome page, then goes forward only as far as it can
 * without installing, saving each page reached as a PNG. Returns 0 when every picture saved and 1
 * when any failed.
 */
#include "FrontEnds.h"

#include "Wizard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace installer {

int saveScreenshots(const QString& folder)
{
    QDir().mkpath(folder);
    Wizard wizard;
    wizard.show();
    bool saved = true;
    const auto shoot = [&](const QString& name) {
        // Lets pending layout and painting happen so the grab shows the page as it will look.
        QCoreApplication::processEvents();
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!wizard.grab().save(file, "PNG")) {
            fprintf(stderr, "could not save %s\n", qPrintable(file));
            saved = false;
        }
    };
    shoot(QStringLiteral("1-welcome"));
    // An existing installation would go straight to updating: pictures never install anything.
    if (wizard.nextId() != Wizard::Database)
        return saved ? 0 : 1;
    wizard.next();
    shoot(QStringLiteral("2-postgresql"));
    // The database page may keep Next disabled, so the third picture is taken only when Next is
    // enabled; nothing goes past the sign-in page.
    if (wizard.currentId() == Wizard::Database && wizard.button(QWizard::NextButton)->isEnabled()) {
        wizard.next();
        shoot(QStringLiteral("3-signin"));
    }
    return saved ? 0 : 1;
}

} // namespace installer
