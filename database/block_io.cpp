#include "database/block_io.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "database/block_checksum.h"
#include "database/block_format.h"
#include "database/corrupted_block_report.h"
#include "database/db_errors.h"
#include "database/fault_points.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"

namespace tavrin {

namespace {

std::mutex io_lock;

bool block_position_valid(int64_t block_number) {
  return block_number >= 0 && block_number <= db_largest_addressable_block;
}

// One positioned transfer under the I/O lock: the bytes read, or an error.
int64_t read_raw_block(file_handle file, int64_t block_number, uint8_t out[512]) {
  std::lock_guard<std::mutex> guard(io_lock);
  return file_read_at(file, out, db_block_size, block_number * int64_t(db_block_size));
}

// One positioned write of `count` prepared blocks (their fault points passed).
int write_prepared_blocks(file_handle file, int64_t first_block, const uint8_t* data, size_t count) {
  int64_t written;
  {
    std::lock_guard<std::mutex> guard(io_lock);
    written = file_write_at(file, data, count * db_block_size, first_block * int64_t(db_block_size));
  }
  if (written < 0) return int(written);
  return size_t(written) == count * db_block_size ? 0 : db_error_short_write;
}

int write_raw_blocks(file_handle file, int64_t first_block, const uint8_t* data, size_t count) {
  if (int rc = TAVRIN_DB_FAULT_POINT("write", first_block); rc < 0) return rc;
  return write_prepared_blocks(file, first_block, data, count);
}

// The stored form of a block in a copy (`out`, apart from `block`), with
// the block's checksum in place of its own checksum bytes, in one pass: the
// cipher is a byte-wise XOR, so the key stream is XORed on as the content
// is summed, and the checksum is then enciphered where it lies. Returns the
// checksum.
uint32_t encipher_with_checksum(int64_t block_number, const uint8_t* block, uint8_t* out) {
  uint8_t stream[db_block_size];
  db_page_key_stream(block_number, stream);
  const uint32_t sum = sum_block_storing_xored(block_number, block, stream, out);
  put_u32le(out + db_checksum_offset, sum ^ get_u32le(stream + db_checksum_offset));
  return sum;
}

// The stored form of a block: its checksum, then the cipher, in a copy
// (`out`, apart from `block`).
void prepare_block(int64_t block_number, const uint8_t* block, uint8_t* out,
                   bool checksum_stored = false) {
  if (checksum_stored) {
    crypt_db_page_into(block_number, block, out);
    return;
  }
  encipher_with_checksum(block_number, block, out);
}

#ifdef TAVRIN_TEST_HOOKS
bool checksum_and_cipher_joined = true;
#endif

// A buffer's checksum stored into it and its stored form made into `out`
// (apart from `block`).
void store_checksum_enciphering(int64_t block_number, uint8_t* block, uint8_t* out) {
#ifdef TAVRIN_TEST_HOOKS
  if (!checksum_and_cipher_joined) {
    store_block_checksum(block_number, block);
    crypt_db_page_into(block_number, block, out);
    return;
  }
#endif
  put_u32le(block + db_checksum_offset, encipher_with_checksum(block_number, block, out));
}

// Room for the stored form of a run of blocks, one per thread. On the heap,
// not in the thread's static storage: audio threads run on small stacks
// that must also hold every thread-local array.
uint8_t* run_buffer() {
  thread_local std::vector<uint8_t> storage(db_write_run_blocks * db_block_size);
  return storage.data();
}

}  // namespace

int read_db_block(file_handle file, int64_t block_number, uint8_t out[512]) {
  if (!block_position_valid(block_number)) {
    std::memset(out, 0, db_block_size);
    return db_error_position;
  }
  int64_t got = read_raw_block(file, block_number, out);
  if (got < 0) return int(got);
  if (got < int64_t(db_block_size)) return db_error_short_read;
  if (decode_db_block(block_number, out, out)) return 0;
  uint8_t raw[db_block_size];
  if (read_raw_block(file, block_number, raw) == int64_t(db_block_size)) {
    report_corrupted_block(block_number, raw);
  }
  return db_error_corrupted_block;
}

namespace {

bool run_position_valid(int64_t first_block, size_t count) {
  return count > 0 && block_position_valid(first_block) &&
         block_position_valid(first_block + int64_t(count) - 1);
}

int64_t whole_blocks(int64_t got) { return got < 0 ? got : got / int64_t(db_block_size); }

}  // namespace

int64_t read_db_block_run(file_handle file, int64_t first_block, size_t count, uint8_t* raw) {
  if (!run_position_valid(first_block, count)) return db_error_position;
  int64_t got;
  {
    std::lock_guard<std::mutex> guard(io_lock);
    got = file_read_at(file, raw, count * db_block_size, first_block * int64_t(db_block_size));
  }
  return whole_blocks(got);
}

int64_t read_db_block_run_unlocked(file_handle file, int64_t first_block, size_t count, uint8_t* raw) {
  if (!run_position_valid(first_block, count)) return db_error_position;
  return whole_blocks(file_read_at(file, raw, count * db_block_size, first_block * int64_t(db_block_size)));
}

// The keystream XORed on and the content summed in one pass over the block.
bool decode_db_block(int64_t block_number, const uint8_t raw[512], uint8_t out[512]) {
  uint8_t stream[db_block_size];
  db_page_key_stream(block_number, stream);
  const uint32_t sum = store_xored_block_summed(block_number, raw, stream, out);
  return get_u32le(out + db_checksum_offset) == sum;
}

int write_db_block(file_handle file, int64_t block_number, const uint8_t block[512]) {
  if (!block_position_valid(block_number)) return db_error_position;
  uint8_t copy[db_block_size];
  prepare_block(block_number, block, copy);
  return write_raw_blocks(file, block_number, copy, 1);
}

int write_db_blocks(file_handle file, int64_t first_block, const uint8_t* const* blocks,
                    size_t count, bool checksums_stored) {
  if (count == 0 || count > db_write_run_blocks) return db_error_short_write;
  if (!block_position_valid(first_block) || !block_position_valid(first_block + int64_t(count) - 1)) {
    return db_error_position;
  }
  for (size_t i = 0; i < count; ++i) {
    if (int rc = TAVRIN_DB_FAULT_POINT("write", first_block + int64_t(i)); rc < 0) return rc;
  }
  uint8_t* run = run_buffer();
  for (size_t i = 0; i < count; ++i) {
    prepare_block(first_block + int64_t(i), blocks[i], run + i * db_block_size, checksums_stored);
  }
  return write_prepared_blocks(file, first_block, run, count);
}

int write_db_blocks_storing_checksums(file_handle file, int64_t first_block, uint8_t* const* blocks,
                                      size_t count) {
  int rc = 0;
  if (count == 0 || count > db_write_run_blocks) {
    rc = db_error_short_write;
  } else if (!block_position_valid(first_block) || !block_position_valid(first_block + int64_t(count) - 1)) {
    rc = db_error_position;
  }
  for (size_t i = 0; rc == 0 && i < count; ++i) {
    if (int fault = TAVRIN_DB_FAULT_POINT("write", first_block + int64_t(i)); fault < 0) rc = fault;
  }
  if (rc < 0) {
    for (size_t i = 0; i < count && i < db_write_run_blocks; ++i) {
      store_block_checksum(first_block + int64_t(i), blocks[i]);
    }
    return rc;
  }
  // The buffers were filled long before and have left the processor's
  // caches: the blocks a few ahead of the one being summed are asked for,
  // so that the pass does not wait on memory at every block.
  constexpr size_t lookahead = 4;
  const auto prefetch = [](const uint8_t* block) {
    for (size_t offset = 0; offset < db_block_size; offset += 64) __builtin_prefetch(block + offset);
    __builtin_prefetch(block + db_block_size - 1);
  };
  for (size_t i = 0; i < count && i < lookahead; ++i) prefetch(blocks[i]);
  uint8_t* run = run_buffer();
  for (size_t i = 0; i < count; ++i) {
    if (i + lookahead < count) prefetch(blocks[i + lookahead]);
    const int64_t block_number = first_block + int64_t(i);
    store_checksum_enciphering(block_number, blocks[i], run + i * db_block_size);
  }
  return write_prepared_blocks(file, first_block, run, count);
}

int64_t db_file_blocks_after_growth(int64_t needed_blocks) {
  return needed_blocks / db_growth_step * db_growth_step + db_growth_step;
}

int grow_db_file(file_handle file, int64_t needed_blocks) {
  if (needed_blocks < 0 || needed_blocks > db_largest_addressable_block - db_growth_step) {
    return db_error_short_write;
  }
  int64_t size = file_size(file);
  if (size < 0) return int(size);
  int64_t current = size / int64_t(db_block_size);
  const int64_t target = db_file_blocks_after_growth(needed_blocks);
  // Zero blocks are written in runs; each has its own checksum and cipher.
  constexpr size_t batch_blocks = db_write_run_blocks;
  uint8_t* batch = run_buffer();
  while (current < target) {
    size_t count = size_t(std::min<int64_t>(target - current, int64_t(batch_blocks)));
    for (size_t i = 0; i < count; ++i) {
      // A zero block enciphered is the keystream, and its checksum's bytes
      // are XORed onto the stream where they lie.
      uint8_t* block = batch + i * db_block_size;
      db_page_key_stream(current + int64_t(i), block);
      uint8_t* stored = block + db_checksum_offset;
      put_u32le(stored, get_u32le(stored) ^ zero_block_checksum(current + int64_t(i)));
    }
    if (int rc = write_raw_blocks(file, current, batch, count); rc < 0) return rc;
    current += int64_t(count);
  }
  return 0;
}

#ifdef TAVRIN_TEST_HOOKS
void set_block_checksum_and_cipher_joined(bool on) { checksum_and_cipher_joined = on; }
#endif

int sync_db_file(file_handle file) {
  if (int rc = TAVRIN_DB_FAULT_POINT("sync", -1); rc < 0) return rc;
  return file_sync(file);
}

}  // namespace tavrin
