#include "web/App.h"

namespace quarn {

// Endpoints still to come answer "not found" until they are built.
http::Response App::model(const User&, const http::Request&) { return error("not found", 404); }
http::Response App::saveLayout(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::planChanges(const User&, const QJsonObject&, bool) { return error("not found", 404); }
http::Response App::script(const User&, const QJsonObject&) { return error("not found", 404); }
http::Response App::compare(const User&, const QJsonObject&) { return error("not found", 404); }

} // namespace quarn
