#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "database/block_allocation.h"
#include "database/block_cache.h"
#include "database/block_checksum.h"
#include "database/block_io.h"
#include "database/corrupted_block_report.h"
#include "database/crash_report_text.h"
#include "database/database_file.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/page_cipher.h"
#include "database/transaction.h"
#include "db_test_support.h"
#include "foundation/bytes.h"
#include "foundation/crypto/aes.h"
#include "platform/file.h"

namespace tavrin {
namespace {

using test::fill_pattern;
using test::scratch_path;

class BlockFormat : public testing::Test {
 protected:
  void SetUp() override { install_default_db_page_cipher(); }
  void TearDown() override { remove_db_page_cipher(); }
};

TEST_F(BlockFormat, CipherTwiceIsTheIdentityAndDependsOnBlockAndKey) {
  const int64_t numbers[] = {0, 1, 2, 511, 512, int64_t(1) << 40, INT64_MAX - 3};
  for (int64_t n : numbers) {
    uint8_t plain[512], block[512];
    fill_pattern(plain, uint64_t(n) + 7);
    std::memcpy(block, plain, 512);
    crypt_db_page(n, block);
    EXPECT_NE(std::memcmp(block, plain, 512), 0) << n;
    uint8_t into[512];  // from one block into another: the same bytes
    crypt_db_page_into(n, plain, into);
    EXPECT_EQ(std::memcmp(into, block, 512), 0) << n;
    uint8_t other[512];
    std::memcpy(other, plain, 512);
    crypt_db_page(n + 1, other);
    EXPECT_NE(std::memcmp(block, other, 512), 0) << n;
    crypt_db_page(n, block);
    EXPECT_EQ(std::memcmp(block, plain, 512), 0) << n;
  }
  // Another key gives another stream; removing the cipher stores plain blocks.
  uint8_t a[512] = {}, b[512] = {};
  crypt_db_page(5, a);
  uint8_t key[16] = {1};
  install_db_page_cipher(key, 3);
  crypt_db_page(5, b);
  EXPECT_NE(std::memcmp(a, b, 512), 0);
  remove_db_page_cipher();
  uint8_t c[512] = {};
  crypt_db_page(5, c);
  EXPECT_EQ(c[0] | c[100] | c[511], 0);
  uint8_t copied[512];
  crypt_db_page_into(5, a, copied);
  EXPECT_EQ(std::memcmp(copied, a, 512), 0);
}

TEST_F(BlockFormat, KeystreamFollowsTheAccumulatingCounter) {
  // Piece j of block n is AES_X(X) where X is the key with (j + 1) * (n + A)
  // added at bytes 4..11; checked independently for the first two pieces.
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(0xA0 + i);
  const uint32_t addend = 0x01020304;
  install_db_page_cipher(key, addend);
  uint8_t block[512] = {};
  const int64_t n = 9;
  crypt_db_page(n, block);
  for (int j = 0; j < 2; ++j) {
    uint8_t x[16];
    std::memcpy(x, key, 16);
    put_u64le(x + 4, get_u64le(key + 4) + uint64_t(j + 1) * (uint64_t(n) + addend));
    uint8_t expected[16];
    aes_encrypt_block(expected, x, x, 16);
    EXPECT_EQ(std::memcmp(block + 16 * j, expected, 16), 0) << j;
  }
}

// The cipher as it was first written (a word at a time, in place), kept to
// prove that the copying form gives the same bytes.
void word_by_word_crypt(int64_t block_number, uint8_t block[512], const uint8_t key[16],
                        uint32_t addend) {
  uint8_t stream[512];
  const uint64_t step = uint64_t(block_number) + uint64_t(addend);
  uint64_t middle = get_u64le(key + 4);
  for (size_t piece = 0; piece < 32; ++piece) {
    uint8_t* x = stream + piece * 16;
    middle += step;
    std::memcpy(x, key, 4);
    put_u64le(x + 4, middle);
    std::memcpy(x + 12, key + 12, 4);
  }
  aes128_encrypt_under_itself(stream, stream, 32);
  for (size_t at = 0; at < 512; at += 8) put_u64le(block + at, get_u64le(block + at) ^ get_u64le(stream + at));
}

// The stored form of a block as the first writes made it: checksum, then the
// word-by-word cipher (none without a key).
void old_stored_form(int64_t block_number, const uint8_t* block, uint8_t out[512], const uint8_t* key,
                     uint32_t addend) {
  std::memcpy(out, block, 512);
  store_block_checksum(block_number, out);
  if (key) word_by_word_crypt(block_number, out, key, addend);
}

struct cipher_case {
  const uint8_t* key;  // nullptr: no cipher
  uint32_t addend;
};

const uint8_t other_key[16] = {0xff, 0, 0x80, 1, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 3, 2, 1};
const cipher_case cipher_cases[] = {
    {db_default_page_key, db_default_page_addend}, {other_key, 0xffffffffu}, {other_key, 0}, {nullptr, 0}};

void install_case(const cipher_case& c) {
  if (c.key) {
    install_db_page_cipher(c.key, c.addend);
  } else {
    remove_db_page_cipher();
  }
}

TEST_F(BlockFormat, CipherIntoACopyEqualsTheWordByWordForm) {
  const int64_t numbers[] = {0, 1, 2, 511, 512, 65521, int64_t(1) << 40, INT64_MAX - 3, INT64_MAX, -1};
  for (const cipher_case& c : cipher_cases) {
    install_case(c);
    for (int64_t n : numbers) {
      for (uint64_t seed : {uint64_t(0), uint64_t(n) * 31 + 5}) {
        uint8_t plain[512] = {};  // seed 0: a zero block, as growth stores
        if (seed != 0) fill_pattern(plain, seed);
        uint8_t expected[512];
        std::memcpy(expected, plain, 512);
        if (c.key) word_by_word_crypt(n, expected, c.key, c.addend);
        uint8_t in_place[512], input[512], copy[512];
        std::memcpy(in_place, plain, 512);
        crypt_db_page(n, in_place);
        EXPECT_EQ(std::memcmp(in_place, expected, 512), 0) << n;
        std::memcpy(input, plain, 512);
        std::memset(copy, 0xa5, 512);
        crypt_db_page_into(n, input, copy);
        EXPECT_EQ(std::memcmp(copy, expected, 512), 0) << n;
        EXPECT_EQ(std::memcmp(input, plain, 512), 0) << n;  // the source stays
        crypt_db_page_into(n, input, input);
        EXPECT_EQ(std::memcmp(input, expected, 512), 0) << n;
        if (seed == 0) {  // the enciphered zero block made from the stream alone
          uint8_t stream[512];
          std::memset(stream, 0xa5, 512);
          db_page_key_stream(n, stream);
          EXPECT_EQ(std::memcmp(stream, expected, 512), 0) << n;
        }
      }
    }
  }
}

// A stored block deciphered and checked in one pass gives the bytes and the
// verdict of the cipher followed by the checksum test: sound blocks, blocks
// with a bit flipped anywhere (the checksum's own bytes included) or read
// at another number, with every cipher and none, into a copy or in place.
TEST_F(BlockFormat, DecodeEqualsCipherThenChecksum) {
  const int64_t numbers[] = {1, 2, 511, 65521, int64_t(1) << 40, INT64_MAX};
  const size_t flips[] = {0, 63, 64, 255, 447, 448, 507, 508, 511};
  for (const cipher_case& c : cipher_cases) {
    install_case(c);
    for (int64_t n : numbers) {
      uint8_t plain[512];
      fill_pattern(plain, uint64_t(n) * 7 + 3);
      store_block_checksum(n, plain);
      uint8_t sound[512];
      crypt_db_page_into(n, plain, sound);
      std::vector<std::pair<int64_t, std::vector<uint8_t>>> stored = {{n, {sound, sound + 512}},
                                                                      {n ^ 1, {sound, sound + 512}}};
      for (size_t at : flips) {
        stored.push_back({n, {sound, sound + 512}});
        stored.back().second[at] ^= 0x10;
      }
      for (const auto& [number, raw] : stored) {
        uint8_t expected[512], into[512], in_place[512];
        crypt_db_page_into(number, raw.data(), expected);
        const bool expected_sound = block_checksum_matches(number, expected);
        std::memset(into, 0xa5, 512);
        EXPECT_EQ(decode_db_block(number, raw.data(), into), expected_sound) << number;
        EXPECT_EQ(std::memcmp(into, expected, 512), 0) << number;
        std::memcpy(in_place, raw.data(), 512);
        EXPECT_EQ(decode_db_block(number, in_place, in_place), expected_sound) << number;
        EXPECT_EQ(std::memcmp(in_place, expected, 512), 0) << number;
      }
      EXPECT_TRUE(decode_db_block(n, sound, plain)) << n;
    }
  }
}

// Runs written with their checksums already stored, runs whose checksums
// are stored into them as they are written (a commit's buffers) and single
// blocks all reach the file as the first form stored them; a run refused
// before its write still leaves each block its checksum.
TEST_F(BlockFormat, WrittenRunsHoldTheOldStoredForm) {
  const std::string path = scratch_path("runs");
  ASSERT_EQ(create_db_file(path), 0);
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  const size_t counts[] = {1, 3, db_write_run_blocks};
  for (const cipher_case& c : cipher_cases) {
    install_case(c);
    int64_t first = 1;
    for (size_t count : counts) {
      std::vector<uint8_t> plain(count * 512);
      for (size_t i = 0; i < count; ++i) fill_pattern(plain.data() + i * 512, first * 7 + i);
      // With checksums stored, as the commit writes its buffers.
      std::vector<uint8_t> summed = plain;
      std::vector<const uint8_t*> blocks(count);
      for (size_t i = 0; i < count; ++i) {
        store_block_checksum(first + int64_t(i), summed.data() + i * 512);
        blocks[i] = summed.data() + i * 512;
      }
      ASSERT_EQ(write_db_blocks(file, first, blocks.data(), count, true), 0);
      // Without, then one block at a time, right after them.
      const int64_t second = first + int64_t(count);
      for (size_t i = 0; i < count; ++i) blocks[i] = plain.data() + i * 512;
      ASSERT_EQ(write_db_blocks(file, second, blocks.data(), count, false), 0);
      const int64_t third = second + int64_t(count);
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(write_db_block(file, third + int64_t(i), plain.data() + i * 512), 0);
      // Summed as they are written: the buffers then hold what `summed` holds
      // for their own block numbers.
      const int64_t fourth = third + int64_t(count);
      std::vector<uint8_t> buffers = plain;
      std::vector<uint8_t*> writable(count);
      for (size_t i = 0; i < count; ++i) writable[i] = buffers.data() + i * 512;
      ASSERT_EQ(write_db_blocks_storing_checksums(file, fourth, writable.data(), count), 0);
      for (size_t i = 0; i < count; ++i) {
        uint8_t expected[512];
        std::memcpy(expected, plain.data() + i * 512, 512);
        store_block_checksum(fourth + int64_t(i), expected);
        ASSERT_EQ(std::memcmp(buffers.data() + i * 512, expected, 512), 0) << i;
      }
      // Refused (a position before the file): nothing written, every buffer
      // summed for the number it was to be written at.
      constexpr int64_t refused = -1;
      buffers = plain;
      ASSERT_EQ(write_db_blocks_storing_checksums(file, refused, writable.data(), count), db_error_position);
      for (size_t i = 0; i < count; ++i) {
        uint8_t expected[512];
        std::memcpy(expected, plain.data() + i * 512, 512);
        store_block_checksum(refused + int64_t(i), expected);
        ASSERT_EQ(std::memcmp(buffers.data() + i * 512, expected, 512), 0) << i;
      }
      for (int64_t start : {first, second, third, fourth}) {
        for (size_t i = 0; i < count; ++i) {
          uint8_t stored[512], expected[512];
          ASSERT_EQ(file_read_at(file, stored, 512, (start + int64_t(i)) * 512), 512);
          old_stored_form(start + int64_t(i), plain.data() + i * 512, expected, c.key, c.addend);
          EXPECT_EQ(std::memcmp(stored, expected, 512), 0) << start << " " << i;
        }
      }
      EXPECT_EQ(std::memcmp(summed.data() + 8, plain.data() + 8, 500), 0);  // buffers not enciphered
      first = fourth + int64_t(count);
    }
  }
  file_close(file);
}

#ifdef TAVRIN_TEST_HOOKS
// One transaction in a cache of one chunk, so that its buffers are written
// by flushes as well as by the commit: new blocks as records fill them,
// older ones changed again and some given up.
test::recorded_file_run run_flushed_transaction(const std::string& origin, const std::string& path, bool joined) {
  set_block_checksum_and_cipher_joined(joined);
  const test::recorded_file_run run = test::record_work_on_copy(origin, path, [](open_database& db) {
    EXPECT_EQ(begin_explicit_transaction(db), 0);
    std::mt19937 random(31);
    std::vector<int64_t> written;
    uint8_t content[512];
    for (int step = 0; step < 9000; ++step) {
      const uint32_t choice = random() % 10;
      if (choice == 0 && !written.empty()) {
        const int64_t n = written[random() % written.size()];
        fill_pattern(content, uint64_t(n) * 5 + uint64_t(step));
        EXPECT_EQ(test::put_block(db, n, content, false), 0);
      } else if (choice == 1 && !written.empty()) {
        cache_discard_block(db, written[random() % written.size()]);
      } else {
        const int64_t n = allocate_db_block(db, 0, 1);
        fill_pattern(content, uint64_t(n) + uint64_t(step));
        content[step % 508] = uint8_t(step);  // all content bytes vary, as do the last ones summed
        EXPECT_EQ(test::put_block(db, n, content, true), 0);
        written.push_back(n);
      }
    }
    EXPECT_EQ(end_explicit_transaction(db), 0);
  });
  set_block_checksum_and_cipher_joined(true);
  return run;
}

// A buffer summed and enciphered in one pass reaches the file as the two
// passes wrote it, in the same steps, under every cipher and none.
TEST_F(BlockFormat, FlushesStoreTheSameFileWithChecksumAndCipherJoined) {
  const std::string origin = scratch_path("origin");
  const std::string path = scratch_path("joined");
  for (const cipher_case& c : cipher_cases) {
    install_case(c);
    ASSERT_EQ(create_db_file(origin), 0);  // the same for both runs
    const test::recorded_file_run apart = run_flushed_transaction(origin, path, false);
    const test::recorded_file_run joined = run_flushed_transaction(origin, path, true);
    test::remove_scratch(origin);
    test::expect_same_steps(joined.steps, apart.steps);
    size_t flushes = 0;
    for (const test::step_record& r : apart.steps) flushes += r.step == "sync";
    EXPECT_GT(flushes, 2u);  // flushes in the transaction, besides the commit's
    ASSERT_GT(apart.bytes.size(), 7000u * 512);  // most steps took a new block
    EXPECT_TRUE(joined.bytes == apart.bytes) << (c.key ? "cipher" : "plain");
  }
}
#endif

TEST_F(BlockFormat, ChecksumCoversBlockNumberAndContent) {
  uint8_t block[512];
  fill_pattern(block, 1);
  store_block_checksum(7, block);
  EXPECT_TRUE(block_checksum_matches(7, block));
  EXPECT_FALSE(block_checksum_matches(8, block));  // moved elsewhere
  const size_t flips[] = {0, 255, 507, 508, 511};
  for (size_t at : flips) {
    uint8_t copy[512];
    std::memcpy(copy, block, 512);
    copy[at] ^= 0x10;
    EXPECT_FALSE(block_checksum_matches(7, copy)) << at;
  }
}

// Growth stores zero blocks with a checksum found without reading the
// zeros; it must equal the full computation, the modulus's wrap included.
TEST_F(BlockFormat, ZeroBlockChecksumEqualsTheFullOne) {
  for (int64_t block : {int64_t(0), int64_t(1), int64_t(511), int64_t(65520), int64_t(0x7fffffff),
                        int64_t(1) << 40, int64_t(-1)}) {
    uint8_t full[512] = {}, shortcut[512] = {};
    store_block_checksum(block, full);
    store_zero_block_checksum(block, shortcut);
    EXPECT_EQ(get_u32le(shortcut + 508), get_u32le(full + 508)) << block;
  }
}

TEST_F(BlockFormat, FlippedBitReadsAsCorruptedAndIsReported) {
  const std::string path = scratch_path("db");
  const std::string folder = scratch_path("reports");
  ASSERT_EQ(folder_create(folder), 0);
  set_crash_report_folder(folder);
  file_delete(crash_report_path());

  ASSERT_EQ(create_db_file(path), 0);
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  uint8_t content[512], back[512];
  fill_pattern(content, 42);
  ASSERT_EQ(write_db_block(file, 3, content), 0);
  ASSERT_EQ(read_db_block(file, 3, back), 0);
  EXPECT_EQ(std::memcmp(back, content, 508), 0);

  uint8_t raw[512];
  ASSERT_EQ(file_read_at(file, raw, 512, 3 * 512), 512);
  raw[100] ^= 0x04;
  ASSERT_EQ(file_write_at(file, raw, 512, 3 * 512), 512);
  EXPECT_EQ(read_db_block(file, 3, back), db_error_corrupted_block);

  std::string report;
  ASSERT_EQ(read_whole_file(crash_report_path(), report), 0);
  EXPECT_EQ(report, format_corrupted_block_report(3, raw));
  EXPECT_EQ(report.substr(0, 21), "corrupted db block 3\n");
  EXPECT_EQ(report.size(), 21 + 8 * 129 + 7u);

  // A block copied to another position fails too (the number is checked).
  ASSERT_EQ(write_db_block(file, 4, content), 0);
  ASSERT_EQ(file_read_at(file, raw, 512, 4 * 512), 512);
  ASSERT_EQ(file_write_at(file, raw, 512, 5 * 512), 512);
  EXPECT_EQ(read_db_block(file, 5, back), db_error_corrupted_block);
  file_close(file);
  set_crash_report_folder("");
}

TEST_F(BlockFormat, NewDatabaseAndGrowth) {
  const std::string path = scratch_path("db");
  ASSERT_EQ(create_db_file(path), 0);
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  EXPECT_EQ(file_size(file), 512 * 512);
  uint8_t header[512];
  ASSERT_EQ(read_db_block(file, 0, header), 0);
  EXPECT_EQ(header_magic(header), db_header_magic);
  EXPECT_EQ(header_block_count(header), 1);
  EXPECT_EQ(header_commit_counter(header), 0u);
  uint8_t zero[512];
  ASSERT_EQ(read_db_block(file, 511, zero), 0);  // preallocated blocks are valid zero blocks
  EXPECT_EQ(zero[0] | zero[200] | zero[507], 0);

  struct {
    int64_t needed;
    int64_t size_blocks;
  } steps[] = {{1, 512}, {512, 1024}, {513, 1024}, {1023, 1024}, {1024, 1536}};
  for (auto& step : steps) {
    ASSERT_EQ(grow_db_file(file, step.needed), 0);
    EXPECT_EQ(file_size(file), step.size_blocks * 512) << step.needed;
  }
  EXPECT_EQ(grow_db_file(file, INT64_MAX - 10), db_error_short_write);

  // A trailing partial block reads short.
  ASSERT_EQ(file_set_size(file, 1536 * 512 + 100), 0);
  EXPECT_EQ(read_db_block(file, 1536, zero), db_error_short_read);
  EXPECT_EQ(read_db_block(file, 1537, zero), db_error_short_read);
  EXPECT_EQ(read_db_block(file, -1, zero), db_error_position);
  file_close(file);
}

// Growth writes each zero block as the stream with its checksum XORed in;
// the file holds what zeros, their checksum and the cipher made before.
TEST_F(BlockFormat, GrownBlocksHoldTheOldStoredFormOfZeroBlocks) {
  const uint8_t zeros[512] = {};
  for (const cipher_case& c : cipher_cases) {
    install_case(c);
    const std::string path = scratch_path("grown");
    ASSERT_EQ(create_db_file(path), 0);
    int file = file_open(path, file_access::read_write, file_disposition::open_existing);
    ASSERT_GE(file, 0);
    ASSERT_EQ(grow_db_file(file, 1000), 0);  // from 512 blocks to 1024: 8 whole runs
    ASSERT_EQ(grow_db_file(file, 1024 + 37), 0);
    ASSERT_EQ(file_size(file), 1536 * 512);
    std::vector<uint8_t> bytes(1536 * 512);
    ASSERT_EQ(file_read_at(file, bytes.data(), bytes.size(), 0), int64_t(bytes.size()));
    for (int64_t n = 1; n < 1536; ++n) {
      uint8_t expected[512];
      old_stored_form(n, zeros, expected, c.key, c.addend);
      ASSERT_EQ(std::memcmp(&bytes[size_t(n) * 512], expected, 512), 0) << n;
    }
    file_close(file);
    test::remove_scratch(path);
  }
  install_default_db_page_cipher();
}

TEST_F(BlockFormat, CreationCheckMixesCounterAndPath) {
  const uint32_t first = creation_commit_check("ab");
  const uint32_t second = creation_commit_check("ab");
  EXPECT_EQ(second, first + 1);
  // 'a' << 0 plus 'b' << 1, on top of the counter.
  const uint32_t counter = creation_commit_check("") - 0;
  EXPECT_EQ(first - (counter - 2), uint32_t('a') + (uint32_t('b') << 1));
  std::string long_path(20, 'x');
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; ++i) sum += uint32_t('x') << (i % 16);
  EXPECT_EQ(creation_commit_check(long_path) - (counter + 1), sum);
}

TEST_F(BlockFormat, ErrorTableIsComplete) {
  EXPECT_STREQ(db_error_text(db_error_corrupted_block), "corrupted block (checksum)");
  EXPECT_EQ(db_error_text(-207), nullptr);
  EXPECT_EQ(db_error_bad_block_number, -262);
}

}  // namespace
}  // namespace tavrin
