// tests/server/world/world_fixture.h: a fresh server database with a fake
// server_io (tests/server/core/core_db_fixture.h), an empty territory map, a
// FILETIME that the test sets (stamps, and the server clock's date after
// use_fake_date), small writers of AREA_QUOTAS, DOMAIN5, MEMBERS2, OBJECT4
// and AREA_NOTIF rows, and helpers that look at stored containers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_async_delete3.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/area_quotas.h"
#include "server/world/containers.h"
#include "server/world/territory_map.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin::test {

// The fake FILETIME every stamp is taken from.
inline uint64_t fake_filetime = 0;
// One function serves both clocks: SetUp installs it for the stamps, use_fake_date for the server
// clock.
inline uint64_t read_fake_filetime() { return fake_filetime; }

// 100 ns units.
constexpr int64_t one_day = 864000000000;

// Database, territory map and stamp source are made ready for each test; the server clock follows
// the fake time only after use_fake_date. The put_ helpers write rows straight into the tables,
// without going through requests, and the reading helpers look at what the code under test left
// there. All are static and work on shared server state, so they need SetUp to have run.
class WorldDatabaseTest : public CoreDatabaseTest {
 protected:
  // The territory map is cleared separately from the database, so areas from an earlier test
  // cannot remain in it. The stamp state is reset before the fake source goes in, so the first
  // stamp does not depend on earlier ones.
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    clear_territory_map();
    fake_filetime = 130000000000000000ull;
    reset_time_stamps();
    set_time_stamp_source(read_fake_filetime);
  }
  void TearDown() override {
    // Done whether or not the test called use_fake_date, so no test has to undo it.
    set_server_clock_source(nullptr);
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    // log_in changes shared session state, which is cleared here for sessions 0 to 63; a test
    // should keep its session numbers in that range.
    for (uint32_t s = 0; s < 64; ++s) reset_session_state(s);
    clear_territory_map();
    CoreDatabaseTest::TearDown();
  }

 public:
  // The server clock's date follows fake_filetime too.
  static void use_fake_date() { set_server_clock_source(read_fake_filetime); }

  // Page 0 of a live object (or a tombstone when !exists) with `parts`
  // mesh parts, the rest of the record zero.
  static std::vector<uint8_t> object_record(uint16_t area, uint16_t nr, uint32_t id,
                                            bool exists = true, uint8_t parts = 0) {
    // The zero fill also makes this page 0. The record is returned rather than stored, so a test
    // can change more fields before it calls put_object.
    std::vector<uint8_t> row(object_row_size, 0);
    row[object_x] = area_x(area);
    row[object_y] = area_y(area);
    row[object_exists] = exists ? 1 : 0;
    put_u16le(row.data() + object_nr, nr);
    put_u32le(row.data() + object_row_id, id);
    row[object_mesh_part_count] = parts;
    return row;
  }
  // An AREA_NOTIF row: the session listens to the area.
  static void put_listener(uint32_t session, uint16_t area) {
    uint8_t row[area_notif_record_size] = {};
    row[area_notif_x] = area_x(area);
    row[area_notif_y] = area_y(area);
    put_i32le(row + area_notif_session, int32_t(session));
    // A failed ASSERT returns from this helper only, not from the test that called it; this also
    // is why the asserting helpers return void.
    ASSERT_EQ(db_insert(server_tables[table_area_notif], row, sizeof row), 0);
  }
  static void put_object(const std::vector<uint8_t>& row) {
    ASSERT_EQ(db_insert(server_tables[table_object4], row.data(), row.size()), 0);
  }
  // The page numbers stored for an object id.
  static std::vector<uint8_t> object_pages_of(uint32_t id) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    // Starts at the object's first row in the "id" index and then steps past each row found. The
    // id check ends the walk when the index runs on into the next object.
    uint16_t mode = search_greater_or_equal;
    while (find_row(server_tables[table_object4], row.data(), row.size(), mode, "id") &&
           get_u32le(row.data() + object_row_id) == id) {
      out.push_back(row[object_page_number]);
      mode = search_greater;
    }
    return out;
  }

  static void put_area(uint8_t x, uint8_t y, uint8_t kind, uint32_t domain_id = 0,
                       uint32_t weight_used = 0, uint32_t weight_limit = 0) {
    // The row is built whole from the arguments, so a second call for the same area does not
    // merge: a weight or domain left at its default is written as 0.
    uint8_t row[area_quota_size] = {};
    row[area_quota_x] = x;
    row[area_quota_y] = y;
    put_u32le(row + area_quota_domain_id, domain_id);
    put_u32le(row + area_quota_weight_used, weight_used);
    row[area_quota_kind] = kind;
    put_u32le(row + area_quota_weight_limit, weight_limit);
    // Only used to learn whether the area already has a row, which decides between update and
    // insert; its contents are not kept.
    uint8_t old[area_quota_size];
    if (read_area_row(make_area(x, y), old))
      ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
    else
      ASSERT_EQ(db_insert(server_tables[table_area_quotas], row, sizeof row), 0);
  }
  static bool area_row(uint8_t x, uint8_t y, uint8_t row[area_quota_size]) {
    return read_area_row(make_area(x, y), row);
  }
  static void put_domain(uint32_t domain_id, const std::u16string& name,
                         void (*fill)(uint8_t*) = nullptr) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, domain_id);
    // Names are cut at 32 UTF-16 units of two bytes each, so unit 3 goes to domain_name + 6.
    // Shorter names stay zero-padded; one of 32 units or more fills the field with no zero after
    // it.
    for (size_t i = 0; i < name.size() && i < 32; ++i)
      put_u16le(row + domain_name + 2 * i, name[i]);
    // Runs last before the insert, so it can set further fields or override the id and name. It is
    // a plain function pointer, so a lambda passed here cannot capture.
    if (fill) fill(row);
    ASSERT_EQ(db_insert(server_tables[table_domain5], row, sizeof row), 0);
  }
  static bool domain_exists(uint32_t domain_id, uint8_t row[domain_row_size]) {
    // The caller's buffer serves as key and result: its old contents are lost even when the domain
    // is missing, and it must hold domain_row_size bytes.
    std::memset(row, 0, domain_row_size);
    put_u32le(row + domain_row_id, domain_id);
    return db_retrieve(server_tables[table_domain5], row, domain_row_size, search_equal,
                       "primary") == 0;
  }
  static void put_member(uint32_t domain_id, uint8_t who, int8_t rank) {
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain_id);
    // The same 16 bytes that log_in gives a session, so put_member(1, 7, rank) and log_in(3, 7)
    // describe one person.
    std::memset(row + member_signature, who, 16);
    // A negative rank is stored as its two's complement byte, so -1 becomes 255.
    row[member_rank] = uint8_t(rank);
    ASSERT_EQ(db_insert(server_tables[table_members2], row, sizeof row), 0);
  }
  static uint32_t member_count(uint32_t domain_id) {
    uint8_t row[member_row_size] = {};
    // Walks the whole table and filters by domain, so the count does not depend on how the index
    // orders its rows.
    uint16_t mode = search_first;
    uint32_t n = 0;
    while (db_retrieve(server_tables[table_members2], row, sizeof row, mode, "primary") == 0) {
      if (get_u32le(row + member_domain_id) == domain_id) ++n;
      mode = search_greater;
    }
    return n;
  }
  // A logged-in session whose signature is 16 bytes of `who`.
  static void log_in(uint32_t session, uint8_t who) {
    // Writes the session state directly, with no client or login exchange; no account row is made,
    // so a test that needs one calls put_account with the same `who`.
    session_of(session).set_login_state(login_done);
    std::memset(session_of(session).at(session_signature), who, 16);
  }
  static std::vector<uint8_t> bytes_of(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> v(length);
    // The sum wraps to a byte, and the i >> 9 term keeps neighbouring 512-byte blocks different,
    // which makes pages stored in the wrong order visible.
    for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
  }
  static void signature_of(uint8_t out[16], uint8_t first) {
    // The fixed last byte keeps the signature from being all zero even when `first` is 0. Tests
    // tell signatures apart by `first`, the byte that listings() reports.
    std::memset(out, 0, 16);
    out[0] = first;
    out[15] = 0xA5;
  }

  // The defaults stand when no row is found, so `stored` is what separates a missing container
  // from one with a count of 0.
  struct head {
    bool stored = false;
    uint32_t count = 0;
    int64_t stamp = 0;
    uint32_t length = 0;
  };
  // Page 0 of a level.
  static head head_of(uint8_t kind, const uint8_t sig[16], uint8_t level = 0) {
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
    // Level and page are zero in the key, so the walk starts at the container's beginning. It
    // stops at the first row of another kind or signature, and an unknown container gives an empty
    // list.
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
    // Lets a test compare the whole result of listings() with an expected vector, order included.
    bool operator==(const listing&) const = default;
  };
  static std::vector<listing> listings() {
    std::vector<listing> out;
    uint8_t row[async_delete_row_size] = {};
    uint16_t mode = search_first;
    while (find_row(server_tables[table_async_delete3], row, sizeof row, mode, "PRIMARY")) {
      out.push_back({row[async_delete_kind], row[async_delete_signature],
                     get_i64le(row + async_delete_stamp)});
      // After the first row, the search continues from the row just read, which is still in the
      // buffer as the key.
      mode = search_greater;
    }
    return out;
  }

  // An account whose signature is 16 bytes `who`, with a balance in
  // hundredths.
  static void put_account(uint8_t who, int64_t balance) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    put_i64le(row + account_money_balance, balance);
    // Declared before the insert and alive until the function returns, so insert_row runs inside a
    // transaction.
    server_transaction t;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  // Removes the account when there is one.
  static void delete_account(uint8_t who) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    // The search comes first so that a missing account is simply skipped, and a test may call this
    // without knowing whether the account exists.
    if (find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature"))
      delete_row(server_tables[table_signature2], row, sizeof row, "signature");
  }
  // The balance, or -1 when the account is missing.
  static int64_t balance_of(uint8_t who) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    // A missing account must not look like an empty one, whose balance is 0. Balances are in
    // hundredths, so 12.50 reads as 1250.
    if (!find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature"))
      return -1;
    return get_i64le(row + account_money_balance);
  }
};

}  // namespace tavrin::test
