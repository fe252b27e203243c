#pragma once

#include <QWizardPage>

class QLabel;
class QPushButton;

namespace installer {

class Wizard;

// Where Quarnel answers now, how to sign in, and what else may be worth knowing.
class DonePage : public QWizardPage {
    Q_OBJECT
public:
    explicit DonePage(Wizard* wizard);

    void initializePage() override;

private:
    struct Form {
        QLabel* message;
        QPushButton* open;
        QLabel* notes;
    };

    Wizard* m_wizard;
    Form m_form;
};

} // namespace installer
