// tests/server/world/world_db_fixture.h: a fresh server database with a
// fake server_io (tests/server/core/core_db_fixture.h), a FILETIME that the
// test sets, and helpers that look at stored containers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "server/core/layout_async_delete3.h"
#include "server/core/layout_container2.h"
#include "server/core/row_access.h"
#include "server/core/server_transaction.h"
#include "server/world/containers.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin::test {

// The fake FILETIME every stamp is taken from.
inline uint64_t fake_filetime = 0;
// Reads the variable on each call, so a test moves time by assigning to fake_filetime, without
// installing the source again.
inline uint64_t read_fake_filetime() { return fake_filetime; }

// 100 ns units.
constexpr int64_t one_day = 864000000000;

// The base fixture prepares the database first, then the fake clock goes in on top. The helpers
// are static and public, so code outside the fixture can call them, but they read server_tables
// and so belong between SetUp and TearDown.
class WorldDatabaseTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    fake_filetime = 130000000000000000ull;
    reset_time_stamps();
    set_time_stamp_source(read_fake_filetime);
  }
  // Undoes SetUp in reverse order. The time source and stamp state are not members, so left alone
  // they would carry this test's time into the next.
  void TearDown() override {
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    CoreDatabaseTest::TearDown();
  }


 public:
  static std::vector<uint8_t> bytes_of(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> v(length);
    // The 7 * i part alone repeats every 256 bytes; i >> 9 adds one per 512-byte block, so
    // neighbouring blocks differ. With seed 1, byte 0 is 1, byte 1 is 8 and byte 512 is 2.
    for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
  }
  static void signature_of(uint8_t out[16], uint8_t first) {
    std::memset(out, 0, 16);
    out[0] = first;
    out[15] = 0xA5;
  }

  struct head {
    bool stored = false;
    uint32_t count = 0;
    int64_t stamp = 0;
    uint32_t length = 0;
  };
  // Page 0 of a level.
  static head head_of(uint8_t kind, const uint8_t sig[16], uint8_t level = 0) {
    // The row is both search key and result; its zero fill is what asks for page 0.
    std::vector<uint8_t> row(container_row_size, 0);
    row[container_kind] = kind;
    std::memcpy(row.data() + container_signature, sig, 16);
    row[container_lod] = level;
    head h;
    h.stored = find_row(server_tables[table_container2], row.data(), row.size(), search_equal,
                        "PRIMARY");
    if (h.stored) {
      h.count = get_u32le(row.data() + container_reference_count);
      h.stamp = get_i64le(row.data() + container_release_stamp);
      h.length = get_u32le(row.data() + container_length);
    }
    return h;
  }
  // Every stored page of (kind, signature), as (level, page) pairs.
  static std::vector<std::pair<uint8_t, uint16_t>> pages_of(uint8_t kind, const uint8_t sig[16]) {
    std::vector<std::pair<uint8_t, uint16_t>> out;
    std::vector<uint8_t> row(container_row_size, 0);
    row[container_kind] = kind;
    std::memcpy(row.data() + container_signature, sig, 16);
    // The first search may land on the key itself; later ones must go past the row just found, or
    // the loop would never end.
    uint16_t mode = search_greater_or_equal;
    while (find_row(server_tables[table_container2], row.data(), row.size(), mode, "PRIMARY") &&
           row[container_kind] == kind &&
           std::memcmp(row.data() + container_signature, sig, 16) == 0) {
      out.push_back({row[container_lod], get_u16le(row.data() + container_page)});
      mode = search_greater;
    }
    return out;
  }
  // Every ASYNC_DELETE3 row, as (kind, first signature byte, stamp).
  struct listing {
    uint8_t kind, first;
    int64_t stamp;
    bool operator==(const listing&) const = default;
  };
  static std::vector<listing> listings() {
    std::vector<listing> out;
    uint8_t row[async_delete_row_size] = {};
    uint16_t mode = search_first;
    while (find_row(server_tables[table_async_delete3], row, sizeof row, mode, "PRIMARY")) {
      out.push_back({row[async_delete_kind], row[async_delete_signature],
                     get_i64le(row + async_delete_stamp)});
      mode = search_greater;
    }
    return out;
  }
};

}  // namespace tavrin::test
