#include "web/App.h"

namespace quarn {

// Endpoints still to come answer "not found" until they are built.
http::Response App::listUsers(const User&) { return error("not found", 404); }
http::Response App::addUser(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::setPassword(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::removeUser(const User&, const QJsonObject&) { return error("not found", 404); }

} // namespace quarn
