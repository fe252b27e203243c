/*
 * Builds the HTTP responses the server sends. Each factory fills the status, content type and body
 * through one shared helper. redirect reuses the plain-text form with an empty body and adds a
 * Location header carrying the target as UTF-8.
 */
#include "http/HttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace http {

namespace {

Response make(int status, const QByteArray& contentType, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.contentType = contentType;
    response.body = body;
    return response;
}

} // namespace

Response Response::html(const QString& text, int status)
{
    return make(status, "text/html; charset=utf-8", text.toUtf8());
}

Response Response::text(const QString& text, int status)
{
    return make(status, "text/plain; charset=utf-8", text.toUtf8());
}

Response Response::json(const QJsonObject& object, int status)
{
    return make(status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Response Response::redirect(const QString& location, int status)
{
    // An empty plain-text body, so the client follows the header alone.
    Response response = text(QString(), status);
    response.headers.insert("Location", location.toUtf8());
    return response;
}

} // namespace http
