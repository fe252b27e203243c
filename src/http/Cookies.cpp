#include "http/HttpServer.h"

namespace http {

QMap<QString, QString> parseCookies(const Request& request)
{
    QMap<QString, QString> cookies;
    const QList<QByteArray> parts = request.headers.value("cookie").split(';');
    for (const QByteArray& part : parts) {
        // A part that starts with "=" has no name and is skipped like one without "=".
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0)
            continue;
        cookies.insert(QString::fromLatin1(part.left(eq).trimmed()),
                       QString::fromLatin1(part.mid(eq + 1).trimmed()));
    }
    return cookies;
}

} // namespace http
