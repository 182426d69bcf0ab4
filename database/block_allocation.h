// database/block_allocation.h: taking blocks from free space and giving them
// back, inside a transaction, on the working header's free ranges.
//
// allocate_db_block prefers a free range (below a near block when one is
// given, else the highest range; a neighbour range when the chosen one is
// shorter than the wanted run), reloads 12 ranges from the overflow chain
// when the table is empty, and grows the file by one block when no free
// block exists at all. release_db_block drops the block's changes from the
// cache and enters it as a free range; when the table is full the block
// itself becomes an overflow block that takes entries 12..23.
//
// The caller holds the transaction (see transaction.h).
#pragma once
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

// The block number (>= 1), or a negative error. near 0: no preference.
int64_t allocate_db_block(open_database& db, int64_t near_block, int64_t wanted_run);
int release_db_block(open_database& db, int64_t block_number);

}  // namespace tavrin
