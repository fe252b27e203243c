#include "web/SessionCache.h"

#include "common/Db.h"
#include "common/Reconnect.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

const QString kChannel = QStringLiteral("quarn_sessions_ended");
constexpr qint64 kRenewEverySeconds = 60;

} // namespace

SessionCache::SessionCache(int hours, std::function<QDateTime()> now)
    : m_hours(hours), m_now(std::move(now))
{
}

std::optional<SessionCache::Session> SessionCache::find(const QByteArray& hash, QString* error)
{
    auto failed = [error] {
        if (error)
            *error = QStringLiteral("could not check the session");
        return std::nullopt;
    };
    const QDateTime now = m_now();
    auto kept = m_sessions.find(hash);
    if (kept != m_sessions.end()) {
        if (kept->expires <= now) {
            m_sessions.erase(kept);
            return std::nullopt;
        }
        // A clock that went back counts as due too, so the row is never left behind.
        const qint64 since = kept->written.secsTo(now);
        if (since >= 0 && since < kRenewEverySeconds)
            return *kept;
        switch (renew(hash, *kept, now)) {
        case Renewed::Yes:
            return *kept;
        case Renewed::Gone:
            m_sessions.erase(kept);
            return std::nullopt;
        case Renewed::Failed:
            return failed();
        }
    }

    QSqlQuery read;
    read.prepare(QStringLiteral(
        "SELECT u.id, u.username FROM quarn.sessions s JOIN quarn.users u ON u.id = s.user_id "
        "WHERE s.token_hash = ? AND s.expires_at > ?"));
    read.addBindValue(hash);
    read.addBindValue(now);
    if (!db::exec(read))
        return failed();
    if (!read.next())
        return std::nullopt;
    Session session{read.value(0).toInt(), read.value(1).toString(), {}, {}};
    switch (renew(hash, session, now)) {
    case Renewed::Yes:
        break;
    case Renewed::Gone:
        return std::nullopt;
    case Renewed::Failed:
        return failed();
    }
    // Ended sessions leave on their next use; the rest are few, one per sign-in and browser.
    m_sessions.insert(hash, session);
    return session;
}

SessionCache::Renewed SessionCache::renew(const QByteArray& hash, Session& session, const QDateTime& now)
{
    const QDateTime expires = now.addSecs(qint64(m_hours) * 3600);
    QSqlQuery write;
    write.prepare(QStringLiteral("UPDATE quarn.sessions SET expires_at = ? WHERE token_hash = ?"));
    write.addBindValue(expires);
    write.addBindValue(hash);
    if (!db::exec(write))
        return Renewed::Failed;
    if (write.numRowsAffected() != 1)
        return Renewed::Gone;
    session.expires = expires;
    session.written = now;
    return Renewed::Yes;
}

void SessionCache::forget(const QByteArray& hash)
{
    m_sessions.remove(hash);
}

void SessionCache::forgetUser(int userId, const QByteArray& kept)
{
    m_sessions.removeIf([&](const auto& entry) { return entry.value().userId == userId && entry.key() != kept; });
}

// Listens on the server's own connection. A connection opened anew (after a restart of the
// database, say) has lost its subscription and may have missed announcements: start afresh.
void SessionCache::watchSignOuts()
{
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    QSqlDriver* driver = db.driver();
    // Listening makes the driver notice a dropped connection by itself and count it closed, which
    // the next statement would take for a server without its database.
    if (!db.isOpen() && !db::reconnect())
        return;
    if (m_watched != driver) {
        m_sessions.clear();
        QObject::connect(driver, &QSqlDriver::notification, &m_listener,
                         [this](const QString& name, QSqlDriver::NotificationSource source, const QVariant&) {
                             // This server forgets what it ends itself, when it ends it.
                             if (name == kChannel && source == QSqlDriver::OtherSource)
                                 m_sessions.clear();
                         });
        m_watched = driver;
    }
    if (!driver->subscribedToNotifications().contains(kChannel)) {
        m_sessions.clear();
        driver->subscribeToNotification(kChannel);
    }
}

} // namespace quarn
