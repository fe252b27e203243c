#pragma once

#include <QString>

namespace quarn {

// The text with its control characters written out as escapes ("\n", "\x1b", "\u2028"), so
// that a value from a request (a file name, a database error) cannot start a log line of its
// own. Everything else is left as it is.
QString escapeControls(const QString& text);

// Sends every message of Qt's log to standard error as exactly one line, escaped as above.
void installLogHandler();

} // namespace quarn
