/*
 * Shows the engine's work on a wizard page. initializePage makes a worker thread, moves a new
 * Engine onto it and queues `run` with a copy of the wizard's settings; the engine's progress, log
 * and finished signals come back to this page's label, bar and log. `finish` stops and joins the
 * thread, then either marks the page complete and moves on, or shows the message and leaves the
 * window to be closed. From initializePage until `finish` clears `m_thread`, Cancel is disabled
 * and `running` is true, which the wizard checks before it lets itself close.
 */
#include "InstallPage.h"

#include "Engine.h"
#include "Wizard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

namespace installer {

InstallPage::InstallPage(Wizard* wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
{
    setTitle(QStringLiteral("Installing"));
    m_form.step = new QLabel(this);
    m_form.step->setObjectName(QStringLiteral("step"));
    m_form.bar = new QProgressBar(this);
    m_form.bar->setObjectName(QStringLiteral("bar"));
    m_form.bar->setRange(0, 100);
    m_form.bar->setValue(0);
    m_form.log = new QPlainTextEdit(this);
    m_form.log->setObjectName(QStringLiteral("log"));
    m_form.log->setReadOnly(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_form.step);
    layout->addWidget(m_form.bar);
    layout->addWidget(m_form.log, 1);
}

InstallPage::~InstallPage()
{
    // The engine cannot be interrupted; a window closed at the wrong moment waits for it.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

void InstallPage::initializePage()
{
    setTitle(m_wizard->settings.update ? QStringLiteral("Updating") : QStringLiteral("Installing"));
    m_thread = new QThread(this);
    auto* engine = new Engine;
    engine->moveToThread(m_thread);
    // Deletes the engine once the worker's event loop has stopped, which happens after `finish`
    // quits the thread.
    connect(m_thread, &QThread::finished, engine, &QObject::deleteLater);
    connect(engine, &Engine::progress, this, [this](const QString& step, int percent) {
        m_form.step->setText(step);
        m_form.bar->setValue(percent);
    });
    connect(engine, &Engine::log, m_form.log, &QPlainTextEdit::appendPlainText);
    connect(engine, &Engine::finished, this, &InstallPage::finish);
    m_wizard->button(QWizard::CancelButton)->setEnabled(false);
    m_thread->start();
    // A copy, so the worker thread reads its own settings and not the wizard's member, which
    // belongs to the window's thread.
    const Settings settings = m_wizard->settings;
    // Queued, so `run` executes in the worker thread's event loop and blocks that thread rather
    // than the window.
    QMetaObject::invokeMethod(engine, [engine, settings] { engine->run(settings); }, Qt::QueuedConnection);
}

void InstallPage::finish(bool ok, const QString& message)
{
    // `finished` arrives here through a queued connection; quit lets the worker's loop end, and
    // wait joins it before the pointer is dropped.
    m_thread->quit();
    m_thread->wait();
    m_thread->deleteLater();
    m_thread = nullptr;
    m_wizard->button(QWizard::CancelButton)->setEnabled(true);
    if (ok) {
        m_succeeded = true;
        // Makes the wizard ask `isComplete` again, so Next is enabled before `next()` moves to the
        // following page.
        emit completeChanged();
        m_wizard->next();
        return;
    }
    m_form.step->setText(QStringLiteral("It did not work."));
    m_form.log->appendPlainText(QString());
    m_form.log->appendPlainText(message);
    // The page never becomes complete after a failure, so the re-enabled Cancel button is the way
    // out.
    m_wizard->setButtonText(QWizard::CancelButton, QStringLiteral("Close"));
    QMessageBox::warning(this, title(), message);
}

bool InstallPage::isComplete() const
{
    return m_succeeded;
}

bool InstallPage::running() const
{
    return m_thread != nullptr;
}

} // namespace installer
