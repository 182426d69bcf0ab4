// database/block_run_copy.h: copying a run of consecutive blocks from one
// database file into another at the same block numbers.
//
// The result is byte for byte what reading each block (read_db_block) and
// writing it back (write_db_block) would give: the page cipher and the
// checksum depend only on the block number and the content, so the stored
// bytes are moved as they are, in large transfers. Every block is still
// deciphered and its checksum checked first; a run with a damaged block (or
// a short read) is copied block by block instead, so that the block read
// reports the damage and returns its error (-237, -201, ...).
//
// `buffer` holds at least count x 512 bytes. The caller keeps other writers
// off the source blocks while they are copied. Any thread.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

constexpr int64_t block_run_max = 64;

int copy_block_run(file_handle from, file_handle to, int64_t first, int64_t count,
                   uint8_t* buffer);

}  // namespace tavrin
