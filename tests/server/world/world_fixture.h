// tests/server/world/world_fixture.h: a fresh server database with an empty
// territory map, and small writers of AREA_QUOTAS, DOMAIN5 and MEMBERS2 rows.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/database.h"
#include "foundation/bytes.h"
#include "server/core/layout_area_quotas.h"
#include "server/core/layout_domain5.h"
#include "server/core/layout_members2.h"
#include "server/core/sessions.h"
#include "server/world/area_quotas.h"
#include "server/core/server_transaction.h"
#include "server/world/territory_map.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin::test {

class WorldDatabaseTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    clear_territory_map();
  }
  void TearDown() override {
    for (uint32_t s = 0; s < 64; ++s) reset_session_state(s);
    clear_territory_map();
    CoreDatabaseTest::TearDown();
  }

  static void put_area(uint8_t x, uint8_t y, uint8_t kind, uint32_t domain_id = 0,
                       uint32_t weight_used = 0, uint32_t weight_limit = 0) {
    uint8_t row[area_quota_size] = {};
    row[area_quota_x] = x;
    row[area_quota_y] = y;
    put_u32le(row + area_quota_domain_id, domain_id);
    put_u32le(row + area_quota_weight_used, weight_used);
    row[area_quota_kind] = kind;
    put_u32le(row + area_quota_weight_limit, weight_limit);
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
    for (size_t i = 0; i < name.size() && i < 32; ++i)
      put_u16le(row + domain_name + 2 * i, name[i]);
    if (fill) fill(row);
    ASSERT_EQ(db_insert(server_tables[table_domain5], row, sizeof row), 0);
  }
  static bool domain_exists(uint32_t domain_id, uint8_t row[domain_row_size]) {
    std::memset(row, 0, domain_row_size);
    put_u32le(row + domain_row_id, domain_id);
    return db_retrieve(server_tables[table_domain5], row, domain_row_size, search_equal,
                       "primary") == 0;
  }
  static void put_member(uint32_t domain_id, uint8_t who, int8_t rank) {
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain_id);
    std::memset(row + member_signature, who, 16);
    row[member_rank] = uint8_t(rank);
    ASSERT_EQ(db_insert(server_tables[table_members2], row, sizeof row), 0);
  }
  static uint32_t member_count(uint32_t domain_id) {
    uint8_t row[member_row_size] = {};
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
    session_of(session).set_login_state(login_done);
    std::memset(session_of(session).at(session_signature), who, 16);
  }
};

}  // namespace tavrin::test
