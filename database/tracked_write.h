// database/tracked_write.h: writing blocks (never the header) of an open
// database in place. When a backup of the database runs, the backup first
// copies each block's old content. The database's committed copy of a
// block, when it has one, follows the write. Called by the thread that holds
// the transaction (or, at open, the opening thread).
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

int write_tracked_block(open_database& db, int64_t block_number, const uint8_t data[512]);
// A run of consecutive blocks from first_block on (count 1 ..
// db_write_run_blocks) in one write; existing copies follow the write.
int write_tracked_blocks(open_database& db, int64_t first_block, const uint8_t* const* blocks,
                         size_t count);
// The same for a run of cache buffers: each gets its checksum stored into it
// as it is written (write_db_blocks_storing_checksums), and the caller sees
// to the committed copies itself.
int write_tracked_buffers(open_database& db, int64_t first_block, uint8_t* const* blocks, size_t count);

}  // namespace tavrin
