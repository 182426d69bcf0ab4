/*
 * Checks that index keys built from records can be compared byte by byte and still sort as the
 * column values do. The tests parse a schema and a column list into a descriptor, fill a record,
 * and let build_key turn it into a key. Some compare the key with exact hex, others check only the
 * order of neighbouring keys. The last two tests cover the descriptor's own limits, flags and
 * stored form, and the routine that copies key bytes.
 */
#include "database/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/db_errors.h"
#include "foundation/bytes.h"

namespace tavrin {
namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value; after a failed step
// the descriptor is still returned.
index_descriptor descriptor_for(const char* schema, const char* columns) {
  table_definition table;
  index_definition index;
  EXPECT_EQ(db_construct_table_definition(table, schema), 0);
  EXPECT_EQ(db_construct_index_definition(index, columns), 0);
  index_descriptor d;
  EXPECT_EQ(build_index_descriptor(table, index, "k", d), 0);
  return d;
}

std::string key_hex(const uint8_t* record, const index_descriptor& d) {
  uint8_t key[db_key_capacity];
  build_key(record, d, key);
  // The buffer starts uninitialised, so this holds only if build_key also zeroes everything from
  // key_length up to the capacity.
  for (size_t i = d.key_length; i < db_key_capacity; ++i) EXPECT_EQ(key[i], 0);
  std::string hex;
  char buffer[4];
  for (size_t i = 0; i < d.key_length; ++i) {
    snprintf(buffer, sizeof buffer, "%02X", key[i]);
    hex += buffer;
  }
  return hex;
}

TEST(KeyEncoding, ExactKeys) {
  index_descriptor ints = descriptor_for("int4 a uint4 b", "a,b");
  uint8_t record[8];
  put_i32le(record, -1);
  put_u32le(record + 4, 7);
  // The key is big-endian with the sign bit of a signed column flipped: -1 is FFFFFFFF and becomes
  // 7FFFFFFF, just below 80000000 for 0. The unsigned 7 keeps its bits.
  EXPECT_EQ(key_hex(record, ints), "7FFFFFFF00000007");
  put_i32le(record, 0);
  put_u32le(record + 4, 0);
  EXPECT_EQ(key_hex(record, ints), "8000000000000000");

  index_descriptor floats = descriptor_for("float4 f", "f");
  struct {
    float value;
    const char* hex;
  } float_cases[] = {
      {-1.0f, "40800000"}, {1.0f, "BF800000"},  {0.0f, "80000000"},
      {-0.0f, "00000000"}, {-2.0f, "40000000"},
  };
  // Positive values get the top bit set. The negative ones here match 80000000 minus their
  // magnitude bits: -1.0 gives 80000000 - 3F800000 = 40800000, and -2.0 gives the lower 40000000.
  // Negative zero stands apart with the lowest key, 00000000.
  for (auto& c : float_cases) {
    put_f32le(record, c.value);
    EXPECT_EQ(key_hex(record, floats), c.hex) << c.value;
  }

  index_descriptor text = descriptor_for("string16 s", "s");
  uint8_t a[16], b[16];
  // The bytes after the terminator are garbage on purpose: two records with equal text must give
  // equal keys, so build_key has to put zeros there.
  std::memset(a, 0xEE, 16);
  std::memcpy(a, "ab\0", 3);
  std::memset(b, 0, 16);
  std::memcpy(b, "ab", 2);
  EXPECT_EQ(key_hex(a, text), key_hex(b, text));
  EXPECT_EQ(key_hex(a, text), "61620000000000000000000000000000");

  index_descriptor wide = descriptor_for("wstring6 w", "w");
  uint8_t w[6] = {0x42, 0x00, 0x00, 0x00, 0x61, 0x00};  // "B", zero unit, then garbage
  EXPECT_EQ(key_hex(w, wide), "004200000000");
  index_descriptor odd = descriptor_for("wstring3 w", "w");
  // The one whole unit, 0x0141, is written high byte first as 01 41. The key still counts three
  // bytes, with the last left at zero.
  uint8_t w3[3] = {0x41, 0x01, 0x7F};  // the trailing odd byte is not written
  EXPECT_EQ(key_hex(w3, odd), "014100");
}

// Values of one column type, listed in their natural order, must give keys
// in strictly ascending (or equal, for equal values) bytewise order.
template <typename T>
void expect_ascending(const char* schema, const std::vector<T>& values, void (*put)(void*, T)) {
  index_descriptor d = descriptor_for(schema, "v");
  std::vector<std::vector<uint8_t>> keys;
  for (T value : values) {
    // Eight bytes hold the widest number tested, an int8 or float8.
    uint8_t record[8] = {};
    put(record, value);
    uint8_t key[db_key_capacity];
    build_key(record, d, key);
    keys.emplace_back(key, key + d.key_length);
  }
  // The check is strict, so a list must not hold two values that share a key.
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(keys[i - 1], keys[i]) << schema << " item " << i;
}

TEST(KeyEncoding, NumbersSortNumerically) {
  // The type is named explicitly so that the lambda can convert to the function pointer parameter.
  // Pairs such as 255 and 256 fail if the low byte comes first: FF 00 would sort after 00 01.
  expect_ascending<int32_t>("int4 v", {INT32_MIN, -65536, -256, -1, 0, 1, 255, 256, INT32_MAX},
                            [](void* p, int32_t v) { put_i32le(p, v); });
  expect_ascending<int64_t>("int8 v",
                            {INT64_MIN, -(int64_t(1) << 40), -1, 0, 1, int64_t(1) << 40, INT64_MAX},
                            [](void* p, int64_t v) { put_i64le(p, v); });
  expect_ascending<int16_t>("int2 v", {-32768, -300, -1, 0, 1, 300, 32767},
                            [](void* p, int16_t v) { put_i16le(p, v); });
  expect_ascending<uint32_t>("uint4 v", {0, 1, 255, 256, 65536, 0x80000000u, 0xFFFFFFFFu},
                             [](void* p, uint32_t v) { put_u32le(p, v); });
  // Negative zero leads the list, below -1e30, because its key is all zeros.
  expect_ascending<float>(
      "float4 v", {-0.0f, -1e30f, -2.0f, -1.5f, -1.0f, -1e-30f, 0.0f, 1e-30f, 1.0f, 2.0f, 1e30f},
      [](void* p, float v) { put_f32le(p, v); });
  expect_ascending<double>("float8 v", {-1e300, -2.0, -1.0, -1e-300, 0.0, 1e-300, 1.0, 3.5, 1e300},
                           [](void* p, double v) { put_f64le(p, v); });
}

TEST(KeyEncoding, TextsSortBytewise) {
  index_descriptor d = descriptor_for("string8 v", "v");
  const char* texts[] = {"", "\x01", "A", "B", "a", "ab", "abc", "abcdefgh", "b", "\xff"};
  std::vector<std::string> keys;
  for (const char* text : texts) {
    uint8_t record[8] = {};
    // The text "abcdefgh" fills the column and leaves no room for a terminator, so the key must
    // stop at the column's length.
    std::memcpy(record, text, std::min<size_t>(8, strlen(text)));
    uint8_t key[db_key_capacity];
    build_key(record, d, key);
    keys.emplace_back(reinterpret_cast<char*>(key), d.key_length);
  }
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(compare_keys(reinterpret_cast<const uint8_t*>(keys[i - 1].data()),
                           reinterpret_cast<const uint8_t*>(keys[i].data()), d.key_length),
              0)
        << texts[i];

  index_descriptor w = descriptor_for("wstring8 v", "v");
  // The unit 0x0100 is stored as 00 01 and would sort below "B", stored as 42 00, if the bytes of
  // each unit weren't swapped.
  const std::u16string wide[] = {u"", u"B", u"a", u"ab", u"\u00e9", u"\u0100", u"\u4e2d"};
  std::vector<std::string> wide_keys;
  for (const std::u16string& text : wide) {
    uint8_t record[8] = {};
    for (size_t i = 0; i < text.size() && i < 4; ++i) put_u16le(record + 2 * i, text[i]);
    uint8_t key[db_key_capacity];
    build_key(record, w, key);
    wide_keys.emplace_back(reinterpret_cast<char*>(key), w.key_length);
  }
  // std::string compares its characters as unsigned bytes, so this is the same bytewise order.
  for (size_t i = 1; i < wide_keys.size(); ++i) EXPECT_LT(wide_keys[i - 1], wide_keys[i]) << i;
}

TEST(KeyEncoding, DescriptorBuilding) {
  struct descriptor_case {
    const char* schema;
    const char* columns;
    int32_t result;
    uint16_t key_length;
    uint8_t flags;
    uint8_t compressed_count;
  };
  // The longest accepted key is 116 bytes; 100 + 17 is refused. The two string100 rows show the
  // room left for prefixes: 115 leaves 1 byte and no column is compressed, 114 leaves 2 and one
  // is.
  const descriptor_case cases[] = {
      {"uint4 a", "a", 0, 4, 0, 0},
      {"int4 a int4 b int4 c int4 d", "a,b,c,d", 0, 16, index_flag_prefix, 0},
      {"string16 name uint4 id", "name,id", 0, 20, index_flag_prefix, 1},
      {"char4 c wstring8 w string3 s", "c,w,s", 0, 15, index_flag_prefix, 2},
      {"byte100 a byte16 b", "a,b", 0, 116, 0, 0},
      {"string100 a string15 b", "a,b", 0, 115, index_flag_prefix, 0},  // budget of one byte
      {"string100 a string14 b", "a,b", 0, 114, index_flag_prefix, 1},
      {"byte100 a byte17 b", "a,b", db_error_index_key_too_long, 0, 0, 0},
      {"uint4 a", "b", db_error_index_column, 0, 0, 0},
  };
  for (const descriptor_case& c : cases) {
    table_definition table;
    index_definition index;
    ASSERT_EQ(db_construct_table_definition(table, c.schema), 0);
    ASSERT_EQ(db_construct_index_definition(index, c.columns), 0);
    index_descriptor d;
    ASSERT_EQ(build_index_descriptor(table, index, "idx", d), c.result) << c.schema;
    // Rows that expect an error end here, so their zeros are never compared.
    if (c.result < 0) continue;
    EXPECT_EQ(d.key_length, c.key_length) << c.schema;
    EXPECT_EQ(d.flags, c.flags) << c.schema;
    EXPECT_EQ(d.compressed_count, c.compressed_count) << c.schema;
    EXPECT_EQ(check_index_descriptor(d, table.record_size), 0);
    uint8_t block[508];
    store_index_descriptor(d, block);
    index_descriptor loaded;
    load_index_descriptor(block, loaded);
    // Compares the whole struct, any padding included, so building and loading must leave
    // identical bytes everywhere.
    EXPECT_EQ(std::memcmp(&loaded, &d, sizeof d), 0);
    // Each successful row indexes all columns of its table, so a record one byte shorter cuts into
    // an indexed column and must be refused.
    EXPECT_EQ(check_index_descriptor(d, table.record_size - 1), db_error_bad_index_descriptor);
  }
}

// Every length a key or a prefix may have copies as memcpy does, and not
// a byte past it.
TEST(KeyEncoding, KeyBytesCopyLikeMemcpy) {
  uint8_t from[db_key_capacity];
  // An odd factor makes 256 successive bytes all different, so a byte copied from the wrong place
  // shows up.
  for (size_t i = 0; i < sizeof from; ++i) from[i] = uint8_t(i * 37 + 1);
  for (size_t n = 0; n <= db_key_capacity; ++n) {
    // The extra byte keeps a guard of 0xee behind the data even when n is the full capacity; at n
    // = 0 the whole buffer must stay untouched.
    uint8_t copied[db_key_capacity + 1], expected[db_key_capacity + 1];
    std::memset(copied, 0xee, sizeof copied);
    std::memset(expected, 0xee, sizeof expected);
    std::memcpy(expected, from, n);
    copy_key_bytes(copied, from, n);
    EXPECT_EQ(std::memcmp(copied, expected, sizeof copied), 0) << n;
  }
}

}  // namespace
}  // namespace tavrin
