#include "model/DiffModel.h"

// Keys, no-duplicates fields, indexes, rules, relationships, table renames and table
// deletions. The build order and the column changes call these at their place; until they
// are written they plan nothing, so a plan covers only column and table changes.
namespace quarn::model::planner {

// First stage: foreign keys that are removed or set up again.
void Builder::dropRelationships() {}

// Tables the draft no longer has, with the count of rows they take with them.
void Builder::dropTables() {}

// Table renames, through temporary names for swaps, with their default key names.
void Builder::renameTables() {}

// Per changed table, before the columns: the primary key when its columns change.
bool Builder::dropPrimaryKey(const Tbl&, const Tbl&)
{
    return true;
}

// Per changed table, before the columns: unique constraints no longer wanted.
bool Builder::dropUniques(const Tbl&, const Tbl&)
{
    return true;
}

// Per changed table, before the columns: indexes and rules that go or change.
void Builder::dropRules(const Tbl&, const Tbl&) {}

// Per changed table, after the columns: the new primary key, with its duplicate probe.
void Builder::addPrimaryKey(const Tbl&, const Tbl&) {}

// Per changed table, after the columns: new unique constraints, with their duplicate probe.
void Builder::addUniques(const Tbl&, const Tbl&) {}

// Per changed table, after the columns: new and changed rules and Validation Texts.
void Builder::addRules(const Tbl&, const Tbl&) {}

// Indexed fields and new index objects, for new tables (current absent) and changed ones.
void Builder::createIndexes(const Tbl&, const Tbl*) {}

// Last stage: foreign keys that are new, changed or renamed, with the orphan-row probe.
void Builder::addRelationships() {}

} // namespace quarn::model::planner
