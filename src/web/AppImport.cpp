#include "web/App.h"

namespace quarn {

// Endpoints still to come answer "not found" until they are built.
http::Response App::importUpload(const User&, const http::Request&) { return error("not found", 404); }
http::Response App::importPlan(const User&, const QJsonObject&, bool) { return error("not found", 404); }

} // namespace quarn
