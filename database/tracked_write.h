// database/tracked_write.h: writing a block (never the header) of an open
// database in place. When a backup of the database runs, the backup first
// copies the block's old content. The database's committed copy of the
// block, when it has one, follows the write. Called by the thread that holds the
// transaction (or, at open, the opening thread).
#pragma once
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

int write_tracked_block(open_database& db, int64_t block_number, const uint8_t data[512]);

}  // namespace tavrin
