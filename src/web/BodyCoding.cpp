/*
 * Reads request bodies that may arrive gzip-compressed. The Content-Encoding header decides
 * whether the body goes straight to the JSON parser or is first expanded by http::gunzip, up to a
 * byte limit. The body is read from its spill file when there is one, otherwise from memory.
 */
#include "web/BodyCoding.h"

#include "http/Gzip.h"
#include "web/App.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>

namespace quarn {

namespace {

QByteArray coding(const http::Request& request)
{
    // Trimmed and lowered, so " GZip " compares equal to "gzip".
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
    // A large body was written to its file as it arrived; a small one is in memory.
    QFile file(request.bodyFile);
    QBuffer buffer;
    buffer.setData(request.body);
    // Uses the file when the request names one, otherwise the buffer over the in-memory body.
    QIODevice& in = request.bodyFile.isEmpty() ? static_cast<QIODevice&>(buffer) : file;
    if (!in.open(QIODevice::ReadOnly))
        return error("could not read the request body", 500);

    if (!bodyEncoded(request)) {
        *object = QJsonDocument::fromJson(in.readAll()).object();
        return std::nullopt;
    }
    const QByteArray name = coding(request);
    if (name != "gzip" && name != "x-gzip")
        return error("unsupported content encoding", 415);

    QByteArray expanded;
    switch (http::gunzip(in, max, &expanded)) {
    case http::Inflated::TooLarge:
        // max >> 20 gives whole mebibytes; for example, 52428800 shows as 50.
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
