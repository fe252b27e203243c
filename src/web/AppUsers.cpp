/*
 * Handles the sign-in administration requests: listing sign-ins, adding one, setting a password
 * and removing one. Each handler reads and checks its input from the JSON body, then runs prepared
 * statements on quarn.users through db::exec. A failing statement is answered with a 500. Password
 * changes also delete rows from quarn.sessions, and changes to another user's sign-in call
 * forgetOpenDatabases. Each successful change is logged with the acting user's name.
 */
#include "web/App.h"

#include "common/Db.h"
#include "common/Password.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

namespace quarn {

namespace {

// Shared by addUser and setPassword and compared with QString::size, which counts UTF-16 code
// units, so a character outside the Basic Multilingual Plane counts as two.
const int kMinPassword = 12;

bool validSignInName(const QString& name)
{
    // Anchored at both ends, so an empty name, one with a space, or one longer than 64 characters
    // fails; the static instance is built once and reused.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

http::Response App::listUsers(const User& user)
{
    QSqlQuery rows;
    // Sorting on lower(username) orders names regardless of letter case; created_at::date drops
    // the time of day, so "since" is a plain ISO yyyy-MM-dd.
    rows.prepare(QStringLiteral(
        "SELECT id, username, created_at::date FROM quarn.users ORDER BY lower(username)"));
    if (!db::exec(rows))
        return error("could not list the sign-ins", 500);
    QJsonArray list;
    while (rows.next()) {
        const int id = rows.value(0).toInt();
        list.append(QJsonObject{
            {"id", id},
            {"name", rows.value(1).toString()},
            {"since", rows.value(2).toDate().toString(Qt::ISODate)},
            {"you", id == user.id},
        });
    }
    return http::Response::json({{"users", list}});
}

http::Response App::addUser(const User& user, const QJsonObject& body)
{
    // The name is trimmed before validation, so surrounding spaces are dropped rather than
    // refused; the password is not trimmed, so its spaces count toward the minimum.
    const QString name = body.value("name").toString().trimmed();
    const QString password = body.value("password").toString();
    if (!validSignInName(name))
        return error("A sign-in name may have letters, digits, dots, dashes and underscores (no spaces).", 400);
    if (password.size() < kMinPassword)
        return error("The password needs at least 12 characters.", 400);

    QSqlQuery insert;
    insert.prepare(QStringLiteral(
        "INSERT INTO quarn.users (username, password_hash) VALUES (?, ?) "
        "ON CONFLICT DO NOTHING RETURNING id"));
    insert.addBindValue(name);
    insert.addBindValue(password::hash(password));
    if (!db::exec(insert))
        return error("could not add the sign-in", 500);
    if (!insert.next())
        return error(QStringLiteral("There is a sign-in called %1 already.").arg(name), 400);

    qInfo("user %s added the sign-in %s", qUtf8Printable(user.name), qUtf8Printable(name));
    return http::Response::json({{"ok", true}});
}

http::Response App::setPassword(const User& user, const QJsonObject& body, const QString& keptSession)
{
    // Without an id the caller changes their own password; with another user's id, that sign-in
    // changes without its current password.
    const int id = body.value("id").toInt(user.id);
    const QString password = body.value("password").toString();
    if (password.size() < kMinPassword)
        return error("The new password needs at least 12 characters.", 400);

    QSqlQuery find;
    find.prepare(QStringLiteral("SELECT username, password_hash FROM quarn.users WHERE id = ?"));
    find.addBindValue(id);
    if (!db::exec(find))
        return error("could not change the password", 500);
    if (!find.next())
        return error("no such sign-in", 404);
    const QString name = find.value(0).toString();
    const bool own = id == user.id;
    // Only a change to one's own password needs the current one, which is verified against the
    // hash read above.
    if (own && !password::verify(body.value("current").toString(), find.value(1).toString()))
        return error("Your current password is not right.", 403);

    QSqlQuery update;
    update.prepare(QStringLiteral("UPDATE quarn.users SET password_hash = ? WHERE id = ?"));
    update.addBindValue(password::hash(password));
    update.addBindValue(id);
    if (!db::exec(update))
        return error("could not change the password", 500);

    // Whoever knew the old password is signed out; the browser that changed its own stays.
    QSqlQuery signOut;
    if (own) {
        signOut.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE user_id = ? AND token_hash <> ?"));
        signOut.addBindValue(id);
        // Sessions are stored by token hash, so the kept token is hashed to spare this browser's
        // row.
        signOut.addBindValue(tokenHash(keptSession));
    } else {
        signOut.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE user_id = ?"));
        signOut.addBindValue(id);
        // Every session of the other user goes, and any databases that user had open in this
        // server are dropped.
        forgetOpenDatabases(id);
    }
    // The new hash is already stored at this point, so the message reports this partial outcome.
    if (!db::exec(signOut))
        return error("The password was changed, but the browsers signed in with the old one could not be signed out.", 500);

    qInfo("user %s set a new password for %s", qUtf8Printable(user.name), qUtf8Printable(name));
    return http::Response::json({{"ok", true}});
}

http::Response App::removeUser(const User& user, const QJsonObject& body)
{
    const int id = body.value("id").toInt(0);
    // A missing id reads as 0 and fails later with a 404 unless some row has id 0.
    if (id == user.id)
        return error("You cannot remove your own sign-in; someone else can.", 400);

    QSqlQuery count;
    count.prepare(QStringLiteral("SELECT count(*) FROM quarn.users"));
    if (!db::exec(count))
        return error("could not remove the sign-in", 500);
    // Refuses when the count is below two or cannot be read, so a removal never leaves the table
    // empty.
    if (!count.next() || count.value(0).toInt() < 2)
        return error("The last sign-in cannot be removed.", 400);

    QSqlQuery remove;
    // RETURNING username shows that a row was deleted and supplies the name for the log line.
    remove.prepare(QStringLiteral("DELETE FROM quarn.users WHERE id = ? RETURNING username"));
    remove.addBindValue(id);
    if (!db::exec(remove))
        return error("could not remove the sign-in", 500);
    if (!remove.next())
        return error("no such sign-in", 404);
    forgetOpenDatabases(id);

    qInfo("user %s removed the sign-in %s", qUtf8Printable(user.name),
          qUtf8Printable(remove.value(0).toString()));
    return http::Response::json({{"ok", true}});
}

} // namespace quarn
