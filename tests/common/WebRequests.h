#pragma once

#include "web/App.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Requests built the way a browser sends them, for tests that call App::handle directly.
namespace testweb {

http::Request get(const QString& path, const QByteArray& cookie = {});
// A POST that passes the guard ("x-quarn: 1", no origin) with a compact JSON body.
http::Request post(const QString& path, const QJsonObject& body, const QByteArray& cookie = {});
QJsonObject json(const http::Response& response);
// "quarn_session=<token>" from a sign-in answer's Set-Cookie header.
QByteArray sessionCookie(const http::Response& response);
// Signs in through "/api/login"; the cookie to send, or empty when refused.
QByteArray signIn(quarn::App& app, const QString& name, const QString& password);
// `data` compressed as a browser's CompressionStream("gzip") sends it: one gzip member. Other
// window bits give other framings (15: a zlib stream).
QByteArray gzip(const QByteArray& data, int windowBits = 15 + 16);
// Stores a sign-in directly in quarn.users; its id, or 0 on failure.
int addSignIn(const QString& name, const QString& password);

} // namespace testweb
