#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QSqlDriver;

namespace quarn {

// Sessions kept in memory after their first use, so that a signed-in request costs no
// database round trip. The stored expiry is renewed at most once a minute per session, and the
// memory holds the same expiry as the row, so a session never outlives its row.
// Sessions this server ends are forgotten at once by the caller; those ended by anyone else
// (the command line, another connection) are announced by the sessions table and forget them all.
class SessionCache {
public:
    struct Session {
        int userId = 0;
        QString name;
        QDateTime expires;
        QDateTime written;  // when the expiry was last stored
    };

    SessionCache(int hours, std::function<QDateTime()> now);

    // The live session of a token hash, read from the database on first use and renewed.
    // None, with `error` set, when the database could not be asked.
    std::optional<Session> find(const QByteArray& hash, QString* error = nullptr);
    void forget(const QByteArray& hash);
    // Every session of the user but `kept`.
    void forgetUser(int userId, const QByteArray& kept = {});
    // Listens for sessions ended elsewhere, on the server's own connection, opening it again
    // when it was dropped; called before every request.
    void watchSignOuts();

private:
    enum class Renewed { Yes, Gone, Failed };
    Renewed renew(const QByteArray& hash, Session& session, const QDateTime& now);

    int m_hours;
    std::function<QDateTime()> m_now;
    QHash<QByteArray, Session> m_sessions;
    QPointer<QSqlDriver> m_watched;
    QObject m_listener;  // ends the subscription's connection with the cache
};

} // namespace quarn
