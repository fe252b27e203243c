#pragma once

#include "model/planner/Diff.h"

class QSqlDatabase;

// What each step of a finished plan does to a database in use: which tables it blocks and
// how strongly, and whether it changes only the catalog, reads every row or rewrites the
// table. PostgreSQL decides both from the statement alone, so they are read from the
// statement's shape, with the few facts it does not carry (the type a column has now, the
// table an index belongs to) taken from the catalog in one batched query, and the sizes of
// the tables whose rows are read or rewritten in another.
namespace quarn::model {

constexpr qint64 kLockWarningBytes = 100LL * 1024 * 1024;

// Fills every step's `locks` and `work`, the plan's `summary`, and adds a "lock" warning for
// each step that rewrites or reads a table larger than `limitBytes`. The plan must have been
// made on `db` and not applied yet. False, with the plan unchanged, when the catalog could
// not be read.
bool annotateEffects(const QSqlDatabase& db, Plan& plan, qint64 limitBytes = kLockWarningBytes,
                     QString* error = nullptr);

} // namespace quarn::model
