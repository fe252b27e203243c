#include "model/access/AccessNames.h"

#include <QRegularExpression>

namespace quarn::model {

QString fitName(const QString& name, QStringList* notes, const QString& what)
{
    QString fitted = name;
    while (fitted.toUtf8().size() > kMaxName) {
        // Never keep half of a surrogate pair: it would not survive the trip to UTF-8.
        const bool pair = fitted.size() > 1 && fitted.back().isLowSurrogate()
            && fitted.at(fitted.size() - 2).isHighSurrogate();
        fitted.chop(pair ? 2 : 1);
    }
    if (fitted != name && notes)
        notes->append(QStringLiteral("The %1 “%2” was shortened to “%3” (PostgreSQL names are at most 63 bytes).")
                          .arg(what, name, fitted));
    return fitted;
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
