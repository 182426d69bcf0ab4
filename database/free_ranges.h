// database/free_ranges.h: the table of free block ranges in the header.
//
// The header holds an overflow head and 24 entries {first, count}. Used
// entries are packed from entry 0 (the first entry whose first block is 0
// ends the list), sorted by first block, and never overlap or touch
// (touching ranges are merged); every block of a range is below the block
// count. When the table is full, entries 12..23 move to an overflow block
// and the overflow blocks form a chain from the header.
//
// These functions change the header buffer they are given (the working
// copy of the current transaction); the caller marks the header changed.
// Freeing a range that overlaps a free range (a block freed twice) writes a
// trace line and ends the process. Called under the transaction's locks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr int free_range_table_full = -1;

size_t count_free_ranges(const uint8_t* header);
// 0, or -1 when the range needs a new entry and all 24 are used.
int add_free_range(int64_t first, int64_t count, uint8_t* header);
void remove_free_range(uint8_t* header, size_t index);
// Moves entries 12..23 out: fills `overflow` (512 bytes, zeroed first) with the
// current overflow head and those entries, makes `overflow_block` the new head
// and clears the entries.
void spill_free_ranges(uint8_t* header, int64_t overflow_block, uint8_t* overflow);

}  // namespace tavrin
