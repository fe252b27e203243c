#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Where the mdbtools programs live, and how the Access import runs them.
namespace quarn::model {

struct AccessTools {
    QString binDir = QStringLiteral("/usr/bin"); // folder of mdb-schema, mdb-count, mdb-export
    QString libDir;                             // their shared libraries, or empty
};

// The arguments of an mdbtools run: the options, "--", then the file and table names, so that
// a name beginning with a dash is never taken for an option. mdbtools 1.0 keeps the "--"
// among its arguments when such a name follows it and then counts one too many, so those
// tables cannot be read at all (the reader leaves them out).
QStringList toolArgs(const QStringList& options, const QStringList& operands);

// Why the import cannot run here when one of mdb-schema, mdb-count and mdb-export is not an
// executable file in tools.binDir; empty when all three are there.
QString missingTools(const AccessTools& tools);

// Runs `program` from tools.binDir and returns its standard output, or an empty array with
// `*error` set when it cannot start, stays silent longer than `timeoutMs` between two pieces
// of output, or fails.
QByteArray run(const AccessTools& tools, const QString& program, const QStringList& args,
               QString* error, int timeoutMs);

// As run, but hands each piece of standard output to `consume` as it arrives, so that the
// caller can work while the program still writes. When `consume` returns false the program
// is stopped and the result is false with `*error` left alone; time spent in `consume` does
// not count as silence.
bool runEach(const AccessTools& tools, const QString& program, const QStringList& args,
             const std::function<bool(const QByteArray&)>& consume, QString* error, int timeoutMs);

} // namespace quarn::model
