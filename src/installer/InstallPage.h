#pragma once

#include <QWizardPage>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QThread;

namespace installer {

class Wizard;

// Runs the engine on a worker thread and shows its steps and log.
class InstallPage : public QWizardPage {
    Q_OBJECT
public:
    explicit InstallPage(Wizard* wizard);
    ~InstallPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool running() const;

private:
    struct Form {
        QLabel* step;
        QProgressBar* bar;
        QPlainTextEdit* log;
    };

    void finish(bool ok, const QString& message);

    Wizard* m_wizard;
    Form m_form;
    QThread* m_thread = nullptr;
    bool m_succeeded = false;
};

} // namespace installer
