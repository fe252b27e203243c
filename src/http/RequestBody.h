#pragma once

#include "http/HttpServer.h"

// A request's body wherever the server put it: in memory, or in its file for large ones.
namespace http {

qint64 bodySize(const Request& request);
// The first `bytes` bytes of the body (fewer when it is shorter).
QByteArray bodyStart(const Request& request, qint64 bytes);
// Puts the body into the file `path`: the server's file is moved there, an in-memory body is
// written. False, with the reason in `error`, when it could not be stored whole.
bool saveBody(const Request& request, const QString& path, QString* error = nullptr);

} // namespace http
