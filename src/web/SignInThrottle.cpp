#include "web/SignInThrottle.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr int kFreeFailures = 5;           // failures of one name before it has to wait
constexpr qint64 kStreakSeconds = 15 * 60; // quiet time after which a name's failures are forgotten
constexpr qint64 kFirstWait = 60;          // doubled for each further failure
constexpr qint64 kLongestWait = 15 * 60;
constexpr int kFailuresPerMinute = 30;     // all names together

// Sign-in compares names without regard to letter case, so the count does the same. Names
// longer than any stored one cannot make the table large.
QString key(const QString& name)
{
    return name.trimmed().toLower().left(256);
}

} // namespace

void SignInThrottle::forgetOld(const QDateTime& now)
{
    while (!m_lastMinute.isEmpty() && m_lastMinute.first().secsTo(now) >= 60)
        m_lastMinute.removeFirst();
    for (auto it = m_names.begin(); it != m_names.end();) {
        const QDateTime quietSince = std::max(it->last, it->lockedUntil);
        if (quietSince.secsTo(now) >= kStreakSeconds)
            it = m_names.erase(it);
        else
            ++it;
    }
}

qint64 SignInThrottle::waitSeconds(const QString& name, const QDateTime& now)
{
    forgetOld(now);
    qint64 wait = 0;
    const auto it = m_names.constFind(key(name));
    if (it != m_names.constEnd() && it->lockedUntil > now)
        wait = now.secsTo(it->lockedUntil);
    if (m_lastMinute.size() >= kFailuresPerMinute)
        wait = std::max(wait, 60 - m_lastMinute.first().secsTo(now));
    return std::max<qint64>(wait, 0);
}

void SignInThrottle::failed(const QString& name, const QDateTime& now)
{
    forgetOld(now);
    m_lastMinute.append(now);
    Streak& streak = m_names[key(name)];
    streak.failures += 1;
    streak.last = now;
    if (streak.failures >= kFreeFailures) {
        const int doublings = std::min(streak.failures - kFreeFailures, 10);
        streak.lockedUntil = now.addSecs(std::min(kFirstWait << doublings, kLongestWait));
    }
}

void SignInThrottle::succeeded(const QString& name)
{
    m_names.remove(key(name));
}

} // namespace quarn
