/*
 * Builds http::Request values by hand for tests that call App::handle without a socket, reads
 * answers back, and prepares sign-ins and compressed bodies. post starts from get, so both follow
 * the same cookie rule. signIn chains post, App::handle and sessionCookie.
 */
#include "WebRequests.h"

#include "common/Password.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

#include <zlib.h>

namespace testweb {

http::Request get(const QString& path, const QByteArray& cookie)
{
    http::Request r;
    r.method = "GET";
    r.path = path;
    if (!cookie.isEmpty())
        r.headers["cookie"] = cookie;
    return r;
}

http::Request post(const QString& path, const QJsonObject& body, const QByteArray& cookie)
{
    http::Request r = get(path, cookie);
    r.method = "POST";
    r.headers["x-quarn"] = "1";
    r.headers["host"] = "127.0.0.1:8096";
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

QJsonObject json(const http::Response& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

QByteArray sessionCookie(const http::Response& response)
{
    // The cookie is the text before the first ';'. With no header the result is empty.
    const QByteArray set = response.headers.value("Set-Cookie");
    return set.left(set.indexOf(';'));
}

QByteArray signIn(quarn::App& app, const QString& name, const QString& password)
{
    const http::Response r = app.handle(post("/api/login", {{"username", name}, {"password", password}}));
    return r.status == 200 ? sessionCookie(r) : QByteArray();
}

int addSignIn(const QString& name, const QString& password)
{
    // Runs on the default connection. A failed insert, such as a name that is already taken,
    // returns 0.
    QSqlQuery add;
    add.prepare("INSERT INTO quarn.users (username, password_hash) VALUES (?, ?) RETURNING id");
    add.addBindValue(name);
    add.addBindValue(quarn::password::hash(password));
    return add.exec() && add.next() ? add.value(0).toInt() : 0;
}

QByteArray gzip(const QByteArray& data, int windowBits)
{
    z_stream zs{};
    // Window bits choose the framing: 15+16 wraps the deflate data in a gzip header and trailer,
    // and 15 in a zlib header. 9 is zlib's highest memory level.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that a single Z_FINISH call completes the stream. The
    // buffer is then cut to the bytes actually written.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.truncate(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

} // namespace testweb
