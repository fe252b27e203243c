#pragma once

#include "TestDb.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What the import and fault tests share: a stand-in mdb-export that can pause its output, and
// a look at what the server's own backends are doing in the cluster.
namespace serverwork {

// Runs the real mdb-export; when the file "pause" next to it holds a line number, the export
// stops before that line, creates "waiting" and goes on once "go" exists.
inline const QByteArray kPausingExport = R"sh(dir=$(dirname "$0")
if [ ! -f "$dir/pause" ]; then exec /usr/bin/mdb-export "$@"; fi
/usr/bin/mdb-export "$@" | awk -v dir="$dir" -v at="$(cat "$dir/pause")" '
  NR == at { system("touch \"" dir "/waiting\"; while [ ! -f \"" dir "/go\" ]; do sleep 0.05; done") }
  { print; fflush() }'
)sh";

// Makes the stand-in mdb-export in `folder` stop before line `line` of its output.
inline bool pauseExportAt(const QString& folder, int line)
{
    QFile pause(folder + QStringLiteral("/pause"));
    return pause.open(QIODevice::WriteOnly) && pause.write(QByteArray::number(line) + '\n') > 0;
}

// How many backends of the server (application name "quarn") on `database` match `condition`.
inline int backends(const QString& database, const QString& condition = QStringLiteral("true"))
{
    return testdb::value(QStringLiteral("postgres"),
                         QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quarn' "
                                        "AND datname = %1 AND %2")
                             .arg("'" + database + "'", condition))
        .toInt();
}

inline int publicTables(const QString& database)
{
    return testdb::value(database, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")).toInt();
}

inline QJsonObject newColumn(const QString& name)
{
    return {{"id", "new-c" + name}, {"name", name}, {"type", "integer"}};
}

inline QJsonObject newTable(const QString& name)
{
    return {{"id", "new-t" + name}, {"schema", "public"}, {"name", name}, {"columns", QJsonArray{newColumn("a")}}};
}

} // namespace serverwork
