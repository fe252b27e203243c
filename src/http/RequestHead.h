#pragma once

#include "http/HttpServer.h"

namespace http {

// Fills method, path, query and headers from a request head: the bytes before the blank line
// that ends it. False when the request line is not exactly three parts separated by single
// spaces or its target is not a valid URL; the request is then to be refused.
bool parseHead(const QByteArray& head, Request* request);

} // namespace http
