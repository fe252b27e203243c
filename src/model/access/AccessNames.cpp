/*
 * Fits names from an Access file into PostgreSQL's byte limit and keeps them apart. fitName cuts a
 * name and reports the cut. distinctName numbers a name that is already taken. splitNames pulls
 * the delimited names out of a list.
 */
#include "model/access/AccessNames.h"

#include "common/Postgres.h"

#include <QRegularExpression>

namespace quarn::model {

QString fitName(const QString& name, QStringList* notes, const QString& what)
{
    QString fitted = pg::cutName(name, kMaxName);
    // PostgreSQL takes a name ending in a blank, but the planner refuses it as a typing slip.
    if (fitted != name)
        while (!fitted.isEmpty() && fitted.back().isSpace())
            fitted.chop(1);
    // The note appears only when the name really changed. Trailing blanks on a name that needed no
    // cut are kept and not reported.
    if (fitted != name && notes)
        notes->append(QStringLiteral("The %1 “%2” was shortened to “%3” (PostgreSQL names are at most 63 bytes).")
                          .arg(what, name, fitted));
    return fitted;
}

QString distinctName(const QString& name, const QSet<QString>& taken)
{
    QString candidate = name;
    // With "Orders" and "Orders_2" taken, the result is "Orders_3". The base is cut before the
    // suffix is added, so the total stays within kMaxName bytes.
    for (int number = 2; taken.contains(candidate); ++number) {
        const QString suffix = QStringLiteral("_%1").arg(number);
        candidate = pg::cutName(name, kMaxName - int(suffix.toUtf8().size())) + suffix;
    }
    return candidate;
}

QStringList splitNames(const QString& list, QChar open, QChar close)
{
    // The pattern is `open`, then a run of characters other than `close`, then `close`. A name
    // with no closing character yields nothing.
    const QString closing = QRegularExpression::escape(QString(close));
    const QRegularExpression quoted(QRegularExpression::escape(QString(open)) + QStringLiteral("([^")
                                    + closing + QStringLiteral("]*)") + closing);
    QStringList names;
    for (auto it = quoted.globalMatch(list); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

} // namespace quarn::model
