#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the mdbtools programs live, and how the Access import runs them.
namespace quarn::model {

struct AccessTools {
    QString binDir = QStringLiteral("/usr/bin"); // folder of mdb-schema, mdb-count, mdb-export
    QString libDir;                             // their shared libraries, or empty
};

// Runs `program` from tools.binDir and returns its standard output, or an empty array with
// `*error` set when it cannot start, stays silent longer than `timeoutMs` between two pieces
// of output, or fails.
QByteArray run(const AccessTools& tools, const QString& program, const QStringList& args,
               QString* error, int timeoutMs);

} // namespace quarn::model
