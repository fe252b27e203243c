/*
 * Small helpers that give the wizard pages their status marks, code blocks, a default user name
 * and word-wrapped rich-text labels.
 */
#include "Markup.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace installer {

QString good(const QString& html)
{
    // The text is HTML and is not escaped, unlike in `code`.
    return QStringLiteral("<span style='color:#2e8b57'>✔</span> ") + html;
}

QString bad(const QString& html)
{
    return QStringLiteral("<span style='color:#b8402f'>✘</span> ") + html;
}

QString code(const QString& text)
{
    return QStringLiteral("<pre style='background:#f0f0f0;color:#111;padding:6px'>") + text.toHtmlEscaped()
        + QStringLiteral("</pre>");
}

QString defaultUserName()
{
    const QString user = qEnvironmentVariable("USER");
    // Falls back when USER is unset or empty: a home of /home/user gives "user".
    return user.isEmpty() ? QFileInfo(QDir::homePath()).fileName() : user;
}

QLabel* richLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Rich text is forced so that the spans from `good` and `bad` render instead of showing as
    // tags.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

} // namespace installer
