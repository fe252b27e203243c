#include "web/BodyCoding.h"

#include "http/Gzip.h"
#include "web/App.h"

#include <QBuffer>
#include <QJsonDocument>

namespace quarn {

namespace {

QByteArray coding(const http::Request& request)
{
    return request.headers.value("content-encoding").trimmed().toLower();
}

} // namespace

bool bodyEncoded(const http::Request& request)
{
    const QByteArray name = coding(request);
    return !name.isEmpty() && name != "identity";
}

std::optional<http::Response> readLargeJson(const http::Request& request, qint64 max, QJsonObject* object)
{
    if (!bodyEncoded(request)) {
        *object = jsonBody(request);
        return std::nullopt;
    }
    const QByteArray name = coding(request);
    if (name != "gzip" && name != "x-gzip")
        return error("unsupported content encoding", 415);

    QBuffer in;
    in.setData(request.body);
    in.open(QIODevice::ReadOnly);
    QByteArray expanded;
    switch (http::gunzip(in, max, &expanded)) {
    case http::Inflated::TooLarge:
        return error(QStringLiteral("The design is larger than the %1 MB this server takes.").arg(max >> 20), 413);
    case http::Inflated::Broken:
        return error("the body is not a whole gzip stream", 400);
    case http::Inflated::Ok:
        break;
    }
    *object = QJsonDocument::fromJson(expanded).object();
    return std::nullopt;
}

} // namespace quarn
