#pragma once

#include <QString>

class QSqlError;

// PostgreSQL's rules for names, and its error messages cut to what a user reads.
namespace quarn::pg {

constexpr int kMaxNameBytes = 63;  // the most UTF-8 bytes of a name; PostgreSQL cuts longer ones

// `name` cut to at most `bytes` UTF-8 bytes, at a character boundary.
QString cutName(const QString& name, int bytes = kMaxNameBytes);

// A name made of `base` and `suffix` that fits: the base is cut, the suffix kept whole,
// as PostgreSQL makes the names of constraints it names itself.
QString constraintName(const QString& base, const QString& suffix);

// The first line of a server message, without its "ERROR:" or "FATAL:", at most 300
// characters.
QString firstLine(const QString& message);

// The first line of the server's message for `error`, or of the driver's text when the
// server gave none.
QString firstLine(const QSqlError& error);

} // namespace quarn::pg
