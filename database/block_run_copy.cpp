#include "database/block_run_copy.h"

#include <cstring>

#include "database/block_checksum.h"
#include "database/block_format.h"
#include "database/block_io.h"
#include "database/db_errors.h"
#include "database/fault_points.h"
#include "database/page_cipher.h"

namespace tavrin {

namespace {

int copy_one_by_one(file_handle from, file_handle to, int64_t first, int64_t count) {
  uint8_t block[db_block_size];
  for (int64_t b = first; b < first + count; ++b) {
    int rc = read_db_block(from, b, block);
    if (rc == 0) rc = write_db_block(to, b, block);
    if (rc < 0) return rc;
  }
  return 0;
}

bool run_is_sound(int64_t first, int64_t count, const uint8_t* stored) {
  uint8_t plain[db_block_size];
  for (int64_t i = 0; i < count; ++i) {
    std::memcpy(plain, stored + i * int64_t(db_block_size), db_block_size);
    crypt_db_page(first + i, plain);
    if (!block_checksum_matches(first + i, plain)) return false;
  }
  return true;
}

}  // namespace

int copy_block_run(file_handle from, file_handle to, int64_t first, int64_t count,
                   uint8_t* buffer) {
  if (first < 1 || count < 1 || first + count - 1 > db_largest_addressable_block)
    return db_error_position;
  const size_t bytes = size_t(count) * db_block_size;
  const int64_t offset = first * int64_t(db_block_size);
  int64_t got = file_read_at(from, buffer, bytes, offset);
  if (got != int64_t(bytes) || !run_is_sound(first, count, buffer))
    return copy_one_by_one(from, to, first, count);
  if (int rc = TAVRIN_DB_FAULT_POINT("write", first); rc < 0) return rc;
  int64_t written = file_write_at(to, buffer, bytes, offset);
  if (written < 0) return int(written);
  return written == int64_t(bytes) ? 0 : db_error_short_write;
}

}  // namespace tavrin
