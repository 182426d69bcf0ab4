/*
 * Keeps the header's free range table sorted and packed while ranges are added, merged, removed or
 * moved out to an overflow block. Everything works on the caller's buffers and nothing is written
 * to disk here. A caller that is told the table is full can spill its upper half and add the range
 * again.
 */
#include "database/free_ranges.h"

#include <cstring>

#include "database/db_header.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

size_t count_free_ranges(const uint8_t* header) {
  size_t n = 0;
  while (n < db_free_range_capacity && free_range_first(header, n) != 0) ++n;
  return n;
}

void remove_free_range(uint8_t* header, size_t index) {
  size_t n = count_free_ranges(header);
  if (index >= n) return;
  // Later entries move down one place and the last is zeroed, because a gap would end the list
  // early for count_free_ranges.
  for (size_t i = index; i + 1 < n; ++i) {
    set_free_range(header, i, free_range_first(header, i + 1), free_range_count(header, i + 1));
  }
  set_free_range(header, n - 1, 0, 0);
}

[[noreturn]] static void overlapping_free_range(int64_t first, int64_t count) {
  write_trace("fatal error: db layer : free range %d + %d overlaps a free range\n", first, count);
  program_error("database: a block was freed twice");
}

// Walks the sorted entries until the new range merges with one or finds its place. With {10,5} and
// {20,5} in the table, adding 15 + 5 touches both: the first entry becomes {10,15} and the second
// is removed.
int add_free_range(int64_t first, int64_t count, uint8_t* header) {
  const size_t n = count_free_ranges(header);
  const int64_t end = first + count;
  size_t position = n;
  for (size_t i = 0; i < n; ++i) {
    const int64_t e_first = free_range_first(header, i);
    const int64_t e_end = e_first + free_range_count(header, i);
    if (e_end < first) continue;
    if (end < e_first) {
      position = i;
      break;
    }
    // No entry below can touch the range as well: the loop would have merged with it and returned
    // already.
    if (end == e_first) {
      set_free_range(header, i, first, free_range_count(header, i) + count);
      return 0;
    }
    if (e_end == first) {
      int64_t merged = free_range_count(header, i) + count;
      if (i + 1 < n && free_range_first(header, i + 1) == e_end + count) {
        merged += free_range_count(header, i + 1);
        set_free_range(header, i, e_first, merged);
        remove_free_range(header, i + 1);
      } else {
        set_free_range(header, i, e_first, merged);
      }
      return 0;
    }
    // Reached when the entry is neither apart from the range nor touching it, as when 12 + 2 is
    // freed while {10,5} is free.
    overlapping_free_range(first, count);
  }
  // Checked only after the merges, since a full table can still take a range that touches an
  // entry. The header is unchanged on this return.
  if (n == db_free_range_capacity) return free_range_table_full;
  for (size_t i = n; i > position; --i) {
    set_free_range(header, i, free_range_first(header, i - 1), free_range_count(header, i - 1));
  }
  set_free_range(header, position, first, count);
  return 0;
}

void spill_free_ranges(uint8_t* header, int64_t overflow_block, uint8_t* overflow) {
  std::memset(overflow, 0, db_block_size);
  // The old head must be saved here before it is replaced below, or the earlier overflow blocks
  // would drop out of the chain.
  put_i64le(overflow + db_overflow_next_offset, header_overflow_head(header));
  std::memcpy(overflow + db_overflow_entries_offset,
              header_free_range_entry(header, db_free_range_spill_from),
              db_free_range_spill_count * db_free_range_entry_size);
  std::memset(header_free_range_entry(header, db_free_range_spill_from), 0,
              db_free_range_spill_count * db_free_range_entry_size);
  set_header_overflow_head(header, overflow_block);
}

}  // namespace tavrin
