/*
 * Wizard page that collects the first sign-in name and password for the server. Every keystroke in
 * any of the three fields runs refresh, which rewrites the hint and emits completeChanged so the
 * wizard asks isComplete again. The Install button stays disabled until the name matches the
 * pattern and both passwords agree with at least 12 characters. validatePage then copies the
 * trimmed name and the password into the wizard's settings.
 */
#include "AccountPage.h"

#include "Markup.h"
#include "Wizard.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace installer {

namespace {

// Must agree with the 12 in the hint texts below and with the console installer's own
// kMinPassword.
constexpr int kMinPassword = 12;
const QString kFirstHint = QStringLiteral("At least 12 characters. A few ordinary words strung together make a good one.");

QLineEdit* passwordField(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

AccountPage::AccountPage(Wizard* wizard)
    : QWizardPage(wizard)
    , m_wizard(wizard)
{
    setTitle(QStringLiteral("Your sign-in"));
    // As a commit page, it makes the wizard disable Back on the pages after it, and its forward
    // button reads Install instead of Next.
    setCommitPage(true);
    setButtonText(QWizard::CommitButton, QStringLiteral("Install"));

    auto* intro = new QLabel(QStringLiteral("You sign in to Quarnel in your browser with this name and password. "
                                            "(They are Quarnel's own, not your computer's or PostgreSQL's.)"), this);
    intro->setWordWrap(true);
    m_form.name = new QLineEdit(this);
    m_form.name->setObjectName(QStringLiteral("name"));
    m_form.password = passwordField(this, QStringLiteral("password"));
    m_form.again = passwordField(this, QStringLiteral("again"));
    m_form.hint = richLabel(this, QStringLiteral("hint"));
    m_form.hint->setText(kFirstHint);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), m_form.name);
    form->addRow(QStringLiteral("Password"), m_form.password);
    form->addRow(QStringLiteral("Again"), m_form.again);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(12);
    layout->addLayout(form);
    layout->addWidget(m_form.hint);
    layout->addStretch(1);

    for (QLineEdit* edit : {m_form.name, m_form.password, m_form.again})
        connect(edit, &QLineEdit::textChanged, this, &AccountPage::refresh);
}

void AccountPage::initializePage()
{
    // A default is filled in only while the field is empty, so a name typed earlier survives
    // leaving the page and coming back.
    if (m_form.name->text().isEmpty())
        m_form.name->setText(defaultUserName());
}

bool AccountPage::nameValid() const
{
    // Checked on the trimmed text, 1 to 64 characters; for example " ab-1 " passes as "ab-1",
    // which is also what validatePage stores.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return pattern.match(m_form.name->text().trimmed()).hasMatch();
}

void AccountPage::refresh()
{
    const QString password = m_form.password->text();
    // Hints are chosen in order, so a bad name wins over any password message: a name with a space
    // plus an 11-character password shows only the name hint.
    if (!nameValid())
        m_form.hint->setText(QStringLiteral("The name may have letters, digits, dots, dashes and underscores (no spaces)."));
    else if (password.isEmpty() && m_form.again->text().isEmpty())
        m_form.hint->setText(kFirstHint); // nothing typed yet: no reproach for the name filled in for you
    else if (password.size() >= kMinPassword)
        m_form.hint->setText(password == m_form.again->text() ? QStringLiteral("Good.")
                                                              : QStringLiteral("The two passwords are not the same yet."));
    else
        m_form.hint->setText(QStringLiteral("The password needs at least 12 characters. A few ordinary words strung "
                                            "together make a good one."));
    emit completeChanged();
}

bool AccountPage::isComplete() const
{
    const QString password = m_form.password->text();
    // The password is not trimmed, so trailing spaces count toward the 12 characters and must
    // match in both fields.
    return nameValid() && password.size() >= kMinPassword && password == m_form.again->text();
}

bool AccountPage::validatePage()
{
    m_wizard->settings.account = m_form.name->text().trimmed();
    m_wizard->settings.accountPassword = m_form.password->text();
    return true;
}

} // namespace installer
