/*
 * Checks, against a test database, the block of data built for a session entering a domain and
 * what the loss of an area does to the domain's records. Each test writes domains, members, areas
 * and panels first, then calls the code under test inside a transaction and reads the rows back.
 * Losing land has two outcomes: a domain with other land is only hidden, while one without any is
 * removed along with its members, forum and container references. The directory of listed domains
 * is state outside the rows, so it is reset before each test and queried separately.
 */
#include "server/world/domain_records.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "server/services/domain_directory.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/core/row_access.h"
#include "server/core/tables/layout_forum.h"
#include "web/domain_forum.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

// Whether the directory holds an entry of the domain.
bool in_directory(uint32_t domain_id) {
  for (const directory_entry& e : directory_entries())
    if (e.domain_id == domain_id) return true;
  return false;
}

// Picture 0x11.., first colour texture 0x22.., no second texture, wallpaper
// 0x44..; arrival point in area (3, 4); listed.
void fill_domain(uint8_t* row) {
  std::memset(row + domain_picture, 0x11, 16);
  std::memset(row + domain_colour_textures, 0x22, 16);
  std::memset(row + domain_wallpaper, 0x44, 16);
  row[domain_listed] = 1;
  row[domain_arrival_flag] = 1;
  put_u32le(row + domain_arrival_point, (3u << 24) | (500u << 8));
  put_u32le(row + domain_arrival_point + 4, (4u << 24) | (700u << 8));
  // The settings become 0x60 to 0x6A, all different, so a shifted copy fails the comparison in the
  // enter information test.
  for (uint32_t i = 0; i < 11; ++i) row[domain_owner_settings + i] = uint8_t(0x60 + i);
  // The offset wraps at 135, which keeps the writes behind the two 16-byte textures and inside the
  // 167-byte block. Later passes overwrite earlier ones: offset 32 ends as 135 (i = 135), while
  // offset 64 keeps 32.
  for (uint32_t i = 0; i < 167; ++i) row[domain_colour_textures + 32 + i % 135] = uint8_t(i);
}

// A forum panel of the domain.
void put_panel(uint32_t domain_id, uint32_t topic) {
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, topic);
  put_u32le(row + topic_order, topic);
  // The transaction ends with this function, so the panel is stored before a test opens its own.
  server_transaction transaction;
  insert_row(server_tables[table_topic], row, sizeof row);
}

// Whether the domain's forum still has its panel.
bool has_panel(uint32_t domain_id, uint32_t topic) {
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, topic);
  return find_row(server_tables[table_topic], row, sizeof row, search_equal, "topic");
}

class DomainRecordTest : public test::WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    reset_domain_directory(0);
  }
  // The domain's picture, colour texture and wallpaper, stored and
  // referenced once each (fill_domain's signatures).
  static void store_domain_containers() {
    server_transaction transaction;
    for (auto [kind, first] : domain_containers) {
      uint8_t sig[16];
      std::memset(sig, first, 16);
      // Storing adds no reference by itself; the update after it brings the count to the 1 that
      // the removal test expects.
      store_container(kind, sig, 0, 4, bytes_of(4, first).data());
      update_server_container_references(kind, sig, true);
    }
  }
  static uint32_t count_of(uint8_t kind, uint8_t first) {
    uint8_t sig[16];
    std::memset(sig, first, 16);
    return head_of(kind, sig).count;
  }
  // Pairs of container kind and signature byte. They must match what fill_domain writes, or the
  // removal test would count containers the domain does not name.
  static constexpr std::pair<uint8_t, uint8_t> domain_containers[] = {
      {11, 0x11}, {1, 0x22}, {11, 0x44}};
};

TEST_F(DomainRecordTest, EnterInfoCarriesRankOptionsColoursAndName) {
  put_domain(12, u"Harbour", fill_domain);
  put_member(12, 0x55, 5);
  log_in(3, 0x55);
  log_in(4, 0x66);
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_exists(12, row));
  server_transaction transaction;
  uint8_t info[domain_enter_info_bytes];
  build_domain_enter_info(info, 12, 3);
  EXPECT_EQ(get_u32le(info), 12u);
  EXPECT_EQ(int8_t(info[4]), 5);
  EXPECT_EQ(0, std::memcmp(info + 5, row + domain_owner_settings, 11));
  // The block is packed without gaps: id at 0, rank at 4, settings at 5, colours at 16, and the
  // name at 16 + 167 = 183.
  EXPECT_EQ(0, std::memcmp(info + 16, row + domain_colour_textures, 167));
  EXPECT_EQ(0, std::memcmp(info + 183, row + domain_name, 64));
  build_domain_enter_info(info, 12, 4);
  // Account 0x66 is no member of the domain and gets rank 0. The buffer still held the 5 of
  // session 3, so the zero has to be written, not just left out.
  EXPECT_EQ(info[4], 0);

  build_domain_enter_info(info, 99, 3);  // unknown: the id and zeros
  EXPECT_EQ(get_u32le(info), 99u);
  for (uint32_t i = 4; i < domain_enter_info_bytes; ++i) ASSERT_EQ(info[i], 0) << i;
}

TEST_F(DomainRecordTest, LosingTheArrivalAreaHidesTheDomain) {
  put_domain(12, u"Harbour", [](uint8_t* row) {
    fill_domain(row);
    row[domain_blocked] = 0;  // listed in the directory
  });
  put_area(5, 5, 1, 12);  // the land it keeps
  put_panel(12, 1);
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_exists(12, row));
  {
    server_transaction transaction;
    // Enters the domain in the directory first; without this the final in_directory check would
    // pass even if nothing were removed.
    refresh_listed_domain(row);
    domain_lost_area(make_area(9, 9), 12);  // not the arrival area: nothing changes
  }
  // The row is a copy, so it is read again after each transaction to see what was stored.
  ASSERT_TRUE(domain_exists(12, row));
  EXPECT_EQ(row[domain_listed], 1);
  EXPECT_TRUE(in_directory(12));
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
  }
  ASSERT_TRUE(domain_exists(12, row));
  EXPECT_EQ(row[domain_listed], 0);
  EXPECT_EQ(row[domain_arrival_flag], 0);
  EXPECT_NE(get_i64le(row + domain_change_time), 0);
  EXPECT_FALSE(in_directory(12));
  EXPECT_TRUE(has_panel(12, 1));  // the forum stays with the domain
}

TEST_F(DomainRecordTest, LosingTheLastAreaRemovesTheDomainInOneTransaction) {
  put_domain(12, u"Harbour", fill_domain);
  put_domain(13, u"Other");
  put_member(12, 0x01, 6);
  put_member(12, 0x02, 0);
  put_member(12, 0x03, -1);
  // Account 0x01 belongs to both domains, and both have a panel numbered 1, so a removal that
  // ignored the domain id would show in the checks on domain 13.
  put_member(13, 0x01, 6);
  put_area(5, 5, 1, 13);
  // The area is already without a domain when domain_lost_area is called, which leaves domain 12
  // with no land at all.
  put_area(3, 4, 1);  // just freed
  store_domain_containers();
  put_panel(12, 1);
  put_panel(13, 1);
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
    // Undoes the whole removal when the block ends. The checks that follow would catch a step that
    // took effect outside the transaction.
    transaction.cancel_at_exit();
  }
  uint8_t row[domain_row_size];
  EXPECT_TRUE(domain_exists(12, row));  // cancelled: all of it stays
  EXPECT_EQ(member_count(12), 3u);
  for (auto [kind, first] : domain_containers) EXPECT_EQ(count_of(kind, first), 1u);
  EXPECT_TRUE(has_panel(12, 1));
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
  }
  EXPECT_FALSE(domain_exists(12, row));
  EXPECT_EQ(member_count(12), 0u);
  EXPECT_EQ(member_count(13), 1u);
  EXPECT_TRUE(domain_exists(13, row));
  // Each reference released once; the zero second texture names nothing.
  for (auto [kind, first] : domain_containers) EXPECT_EQ(count_of(kind, first), 0u);
  EXPECT_FALSE(has_panel(12, 1));  // the domain's forum went with it
  EXPECT_TRUE(has_panel(13, 1));
}

}  // namespace
}  // namespace tavrin
