/*
 * Each checksum here continues from one running sum seeded with the block number, so the plain,
 * XORing and zero-block variants agree for equal content. Storing and matching both go through the
 * same computation, on unenciphered bytes.
 */
#include "database/block_checksum.h"

#include "database/block_format.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"

namespace tavrin {

namespace {

// The sum over the block number, where every block's checksum starts.
uint32_t number_checksum(int64_t block_number) {
  uint8_t number[8];
  put_i64le(number, block_number);
  uint32_t value = adler32_start;
  adler32_update(value, number, sizeof number);
  return value;
}

}  // namespace

uint32_t compute_block_checksum(int64_t block_number, const uint8_t block[512]) {
  uint32_t value = number_checksum(block_number);
  adler32_update(value, block, db_content_size);
  return value;
}

uint32_t store_xored_block_summed(int64_t block_number, const uint8_t* in, const uint8_t* mask, uint8_t* out) {
  uint32_t value = number_checksum(block_number);
  // All 512 bytes are XORed but only the first 508 results are summed, so the caller can compare
  // the sum with the checksum now lying in out.
  adler32_update_xor(value, in, mask, out, db_block_size, db_content_size);
  return value;
}

uint32_t sum_block_storing_xored(int64_t block_number, const uint8_t* in, const uint8_t* mask, uint8_t* out) {
  uint32_t value = number_checksum(block_number);
  // Here the input is summed, so out's last four bytes still hold the old checksum XORed; the
  // caller replaces them.
  adler32_update_then_xor(value, in, mask, out, db_block_size, db_content_size);
  return value;
}

void store_block_checksum(int64_t block_number, uint8_t block[512]) {
  put_u32le(block + db_checksum_offset, compute_block_checksum(block_number, block));
}

// Adler-32 over zero bytes leaves its first sum and adds it to the second
// once per byte.
uint32_t zero_block_checksum(int64_t block_number) {
  constexpr uint32_t modulus = 65521;
  const uint32_t value = number_checksum(block_number);
  const uint32_t a = value & 0xffff;
  // Block 0: its eight zero number bytes leave a = 1 and b = 8, so b becomes 8 + 508 * 1 = 516 and
  // the result is 0x02040001.
  const uint32_t b = uint32_t((uint64_t(value >> 16) + uint64_t(db_content_size) * a) % modulus);
  return (b << 16) | a;
}

void store_zero_block_checksum(int64_t block_number, uint8_t block[512]) {
  put_u32le(block + db_checksum_offset, zero_block_checksum(block_number));
}

bool block_checksum_matches(int64_t block_number, const uint8_t block[512]) {
  return get_u32le(block + db_checksum_offset) == compute_block_checksum(block_number, block);
}

}  // namespace tavrin
