#include "model/access/AccessNames.h"

#include "common/Postgres.h"

#include <QRegularExpression>

namespace quarn::model {

QString fitName(const QString& name, QStringList* notes, const QString& what)
{
    const QString fitted = pg::cutName(name, kMaxName);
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
