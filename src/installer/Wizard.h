#pragma once

#include "Settings.h"

#include <QWizard>

namespace installer {

class InstallPage;

// The installer's window: five pages that fill `settings`, then run the engine.
class Wizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { Welcome = 0, Database = 1, Account = 2, Install = 3, Done = 4 };

    explicit Wizard(QWidget* parent = nullptr);

    Settings settings;

    // Closing the window while the engine works would pull its thread away under it.
    void reject() override;

private:
    InstallPage* m_install;
};

} // namespace installer
