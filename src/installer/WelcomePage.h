#pragma once

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace installer {

class Wizard;

// Where to install and at which web port; tells a fresh install from an update.
class WelcomePage : public QWizardPage {
    Q_OBJECT
public:
    explicit WelcomePage(Wizard* wizard);

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

private:
    struct Form {
        QLineEdit* folder;
        QPushButton* choose;
        QSpinBox* port;
        QLabel* status;
    };

    QString folder() const;
    void choose();
    void refresh();

    Wizard* m_wizard;
    Form m_form;
};

} // namespace installer
