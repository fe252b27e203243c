#pragma once

#include "http/HttpServer.h"

#include <QJsonObject>

#include <optional>

namespace quarn {

// Whether the body comes in a content coding other than none ("identity").
bool bodyEncoded(const http::Request& request);

// The request body's top-level JSON object, expanded first when it comes gzip-compressed;
// anything but an object reads as an empty one, as plain JSON bodies do. A refusal instead
// when it comes in another coding (415), is not a whole gzip stream (400), or expands past
// `max` bytes (413, found while expanding).
std::optional<http::Response> readLargeJson(const http::Request& request, qint64 max, QJsonObject* object);

} // namespace quarn
