#pragma once

#include "common/Postgres.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Names as they come out of an Access file and as PostgreSQL can hold them.
namespace quarn::model {

constexpr int kMaxName = pg::kMaxNameBytes;

// `name` cut to at most kMaxName UTF-8 bytes, without blanks left at the cut; when it had to be cut, a note saying so
// (`what` is "table", "field" or "relationship").
QString fitName(const QString& name, QStringList* notes, const QString& what);

// `name`, or when `taken` holds it already, `name` with the first free number added ("_2",
// "_3", ...), cut again where needed so that it still fits.
QString distinctName(const QString& name, const QSet<QString>& taken);

// The names written between `open` and `close` in `list`, in order.
QStringList splitNames(const QString& list, QChar open, QChar close);

} // namespace quarn::model
