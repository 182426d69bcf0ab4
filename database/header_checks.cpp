/*
 * Compares the header's block count with the real file size, then walks the free ranges against
 * that count. Nothing is changed; the caller gets a code and the file's size in blocks.
 */
#include "database/header_checks.h"

#include "database/block_format.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/free_ranges.h"

namespace tavrin {

namespace {

bool free_ranges_fit(const uint8_t* header, int64_t block_count) {
  const int64_t overflow_head = header_overflow_head(header);
  // Head 0 passes, as block 0 is the header and can't be an overflow block.
  if (overflow_head < 0 || overflow_head >= block_count) return false;
  int64_t previous_end = 1;  // block 0 is never free
  const size_t used = count_free_ranges(header);
  for (size_t i = 0; i < used; ++i) {
    const int64_t first = free_range_first(header, i);
    const int64_t count = free_range_count(header, i);
    // Comparing with block_count - first avoids overflowing first + count on damaged values. With
    // 100 blocks, a range at 90 may hold 10 but not 11.
    if (first < previous_end || count <= 0 || count > block_count - first) return false;
    previous_end = first + count;
  }
  return true;
}

}  // namespace

int check_header_extent(file_handle file, const uint8_t* header, int64_t& file_blocks) {
  const int64_t size = file_size(file);
  if (size < 0) return int(size);
  file_blocks = size / int64_t(db_block_size);
  const int64_t block_count = header_block_count(header);
  if (block_count <= 0 || block_count > file_blocks) return db_error_file_too_short;
  return free_ranges_fit(header, block_count) ? 0 : db_error_file_too_short;
}

}  // namespace tavrin
