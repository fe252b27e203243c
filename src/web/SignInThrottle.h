#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace quarn {

// Slows down password guessing: a name that keeps failing waits longer and longer, and all
// names together have a ceiling of failures per minute. It asks nothing of the database, so
// a name that exists and one that does not are treated alike. Held in memory only: a restart
// forgets it.
class SignInThrottle {
public:
    // Seconds before `name` may try again; 0 when it may try now.
    qint64 waitSeconds(const QString& name, const QDateTime& now);
    void failed(const QString& name, const QDateTime& now);
    void succeeded(const QString& name);

private:
    struct Streak {
        int failures = 0;
        QDateTime last;
        QDateTime lockedUntil;
    };

    void forgetOld(const QDateTime& now);

    QHash<QString, Streak> m_names;  // by the name as sign-in compares it
    QList<QDateTime> m_lastMinute;   // failures of every name in the last minute, oldest first
};

} // namespace quarn
