// database/index_creation.h: adding an index to a stored table.
//
// Builds the index_descriptor from the parsed column list, fills the new
// B-tree from the records already stored (walking the first index that has
// any), stores the descriptor in a block of its own named by a free index
// slot of the table descriptor, and logs the creation. An index comes into
// being only while no handle of its table is open anywhere; indexes are
// never dropped or changed.
//
// Runs inside the caller's transaction; called by the thread that holds it.
#pragma once
#include <cstdint>
#include <functional>

#include "database/open_database.h"
#include "database/schema.h"
#include "foundation/str_desc.h"

namespace tavrin {

// 0, -210, -216, -218, -219, -220, -221, -222, -231, -33 or an error of the
// file. `open_here` tells whether this process holds the table open through
// the same database handle (its byte locks cannot exclude it then).
// `record` is set when a failure means the stored data cannot be trusted.
int create_index(open_database& db, str_desc table_name, str_desc index_name,
                 const index_definition& definition,
                 const std::function<bool(int64_t descriptor_block)>& open_here, bool& record);

}  // namespace tavrin
