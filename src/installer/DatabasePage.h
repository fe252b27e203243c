#pragma once

#include "Settings.h"

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextBrowser;

namespace installer {

class Wizard;

// Where the server keeps its own data; checks PostgreSQL and says how to get it when missing.
class DatabasePage : public QWizardPage {
    Q_OBJECT
public:
    explicit DatabasePage(Wizard* wizard);

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

    void check();

private:
    struct Form {
        QLabel* status;
        QLineEdit* server;
        QSpinBox* port;
        QLineEdit* user;
        QLineEdit* password;
        QLineEdit* database;
        QPushButton* checkAgain;
        QTextBrowser* help;
    };

    QString installHelp(const QString& user) const;

    Wizard* m_wizard;
    Form m_form;
    Probe m_probe;
};

} // namespace installer
