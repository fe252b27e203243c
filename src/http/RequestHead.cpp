#include "http/RequestHead.h"

#include <QUrl>
#include <QUrlQuery>

namespace http {

namespace {

bool parseRequestLine(const QByteArray& line, Request* request)
{
    // Split at single spaces on purpose: a doubled space gives an empty part and a refusal.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3)
        return false;
    request->method = parts[0];
    const QUrl url = QUrl::fromEncoded(parts[1], QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    request->path = url.path(QUrl::FullyDecoded);
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& item : items)
        request->query.insert(item.first, item.second);  // a repeated key keeps its last value
    return true;
}

void parseHeaderLine(const QByteArray& rawLine, Request* request)
{
    const QByteArray line = rawLine.trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    request->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
}

} // namespace

bool parseHead(const QByteArray& head, Request* request)
{
    const QList<QByteArray> lines = head.split('\n');
    const bool lineOk = parseRequestLine(lines.first().trimmed(), request);
    for (qsizetype i = 1; i < lines.size(); ++i)
        parseHeaderLine(lines[i], request);
    return lineOk;
}

} // namespace http
