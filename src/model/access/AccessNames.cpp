#include "model/access/AccessNames.h"

#include <QRegularExpression>

namespace quarn::model {

namespace {

QString cut(QString name, int bytes)
{
    while (name.toUtf8().size() > bytes) {
        // Never keep half of a surrogate pair: it would not survive the trip to UTF-8.
        const bool pair = name.size() > 1 && name.back().isLowSurrogate() && name.at(name.size() - 2).isHighSurrogate();
        name.chop(pair ? 2 : 1);
    }
    return name;
}

} // namespace

QString fitName(const QString& name, QStringList* notes, const QString& what)
{
    QString fitted = cut(name, kMaxName);
    // PostgreSQL takes a name ending in a blank, but the planner refuses it as a typing slip.
    if (fitted != name)
        while (!fitted.isEmpty() && fitted.back().isSpace())
            fitted.chop(1);
    if (fitted != name && notes)
        notes->append(QStringLiteral("The %1 “%2” was shortened to “%3” (PostgreSQL names are at most 63 bytes).")
                          .arg(what, name, fitted));
    return fitted;
}

QString distinctName(const QString& name, const QSet<QString>& taken)
{
    QString candidate = name;
    for (int number = 2; taken.contains(candidate); ++number) {
        const QString suffix = QStringLiteral("_%1").arg(number);
        candidate = cut(name, kMaxName - int(suffix.toUtf8().size())) + suffix;
    }
    return candidate;
}

QStringList splitNames(const QString& list, QChar open, QChar close)
{
    const QString closing = QRegularExpression::escape(QString(close));
    const QRegularExpression quoted(QRegularExpression::escape(QString(open)) + QStringLiteral("([^")
                                    + closing + QStringLiteral("]*)") + closing);
    QStringList names;
    for (auto it = quoted.globalMatch(list); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

} // namespace quarn::model
