#pragma once

#include <QWizardPage>

class QLabel;
class QLineEdit;

namespace installer {

class Wizard;

// The first sign-in: a name the server accepts and a password typed twice.
class AccountPage : public QWizardPage {
    Q_OBJECT
public:
    explicit AccountPage(Wizard* wizard);

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

private:
    struct Form {
        QLineEdit* name;
        QLineEdit* password;
        QLineEdit* again;
        QLabel* hint;
    };

    bool nameValid() const;
    void refresh();

    Wizard* m_wizard;
    Form m_form;
};

} // namespace installer
