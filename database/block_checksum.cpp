#include "database/block_checksum.h"

#include "database/block_format.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"

namespace tavrin {

uint32_t compute_block_checksum(int64_t block_number, const uint8_t block[512]) {
  uint8_t number[8];
  put_i64le(number, block_number);
  uint32_t value = adler32_start;
  adler32_update(value, number, sizeof number);
  adler32_update(value, block, db_content_size);
  return value;
}

void store_block_checksum(int64_t block_number, uint8_t block[512]) {
  put_u32le(block + db_checksum_offset, compute_block_checksum(block_number, block));
}

bool block_checksum_matches(int64_t block_number, const uint8_t block[512]) {
  return get_u32le(block + db_checksum_offset) == compute_block_checksum(block_number, block);
}

}  // namespace tavrin
