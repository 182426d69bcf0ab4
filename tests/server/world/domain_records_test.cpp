#include "server/world/domain_records.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "server/core/server_hooks.h"
#include "web/domain_forum.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

struct released {
  uint8_t kind;
  std::array<uint8_t, 16> old_signature, new_signature;
};
std::vector<released> releases;
std::vector<uint32_t> refreshed;

void record_release(uint8_t kind, const uint8_t old_signature[16],
                    const uint8_t new_signature[16]) {
  released r{kind, {}, {}};
  std::copy(old_signature, old_signature + 16, r.old_signature.begin());
  std::copy(new_signature, new_signature + 16, r.new_signature.begin());
  releases.push_back(r);
}
void record_refresh(const uint8_t* row) { refreshed.push_back(get_u32le(row + domain_row_id)); }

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
  for (uint32_t i = 0; i < 11; ++i) row[domain_owner_settings + i] = uint8_t(0x60 + i);
  for (uint32_t i = 0; i < 167; ++i) row[domain_colour_textures + 32 + i % 135] = uint8_t(i);
}

class DomainRecordTest : public test::WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    saved_ = core_hooks();
    core_hooks().update_server_container_references = record_release;
    core_hooks().refresh_listed_domain = record_refresh;
    releases.clear();
    refreshed.clear();
  }
  void TearDown() override {
    core_hooks() = saved_;
    WorldDatabaseTest::TearDown();
  }
  server_hooks saved_;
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
  EXPECT_EQ(0, std::memcmp(info + 16, row + domain_colour_textures, 167));
  EXPECT_EQ(0, std::memcmp(info + 183, row + domain_name, 64));
  build_domain_enter_info(info, 12, 4);
  EXPECT_EQ(info[4], 0);

  build_domain_enter_info(info, 99, 3);  // unknown: the id and zeros
  EXPECT_EQ(get_u32le(info), 99u);
  for (uint32_t i = 4; i < domain_enter_info_bytes; ++i) ASSERT_EQ(info[i], 0) << i;
}

TEST_F(DomainRecordTest, LosingTheArrivalAreaHidesTheDomain) {
  put_domain(12, u"Harbour", fill_domain);
  put_area(5, 5, 1, 12);  // the land it keeps
  uint32_t forums = domain_forum_deletions();
  {
    server_transaction transaction;
    domain_lost_area(make_area(9, 9), 12);  // not the arrival area: nothing changes
  }
  uint8_t row[domain_row_size];
  ASSERT_TRUE(domain_exists(12, row));
  EXPECT_EQ(row[domain_listed], 1);
  EXPECT_TRUE(refreshed.empty());
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
  }
  ASSERT_TRUE(domain_exists(12, row));
  EXPECT_EQ(row[domain_listed], 0);
  EXPECT_EQ(row[domain_arrival_flag], 0);
  EXPECT_NE(get_i64le(row + domain_change_time), 0);
  EXPECT_EQ(refreshed, std::vector<uint32_t>{12});
  EXPECT_TRUE(releases.empty());
  EXPECT_EQ(domain_forum_deletions(), forums);
}

TEST_F(DomainRecordTest, LosingTheLastAreaRemovesTheDomainInOneTransaction) {
  put_domain(12, u"Harbour", fill_domain);
  put_domain(13, u"Other");
  put_member(12, 0x01, 6);
  put_member(12, 0x02, 0);
  put_member(12, 0x03, -1);
  put_member(13, 0x01, 6);
  put_area(5, 5, 1, 13);
  put_area(3, 4, 1);  // just freed
  uint32_t forums = domain_forum_deletions();
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
    transaction.cancel_at_exit();
  }
  uint8_t row[domain_row_size];
  EXPECT_TRUE(domain_exists(12, row));  // cancelled: all of it stays
  EXPECT_EQ(member_count(12), 3u);
  releases.clear();
  forums = domain_forum_deletions();
  {
    server_transaction transaction;
    domain_lost_area(make_area(3, 4), 12);
  }
  EXPECT_FALSE(domain_exists(12, row));
  EXPECT_EQ(member_count(12), 0u);
  EXPECT_EQ(member_count(13), 1u);
  EXPECT_TRUE(domain_exists(13, row));
  ASSERT_EQ(releases.size(), 3u);  // the zero second texture is skipped
  const std::array<uint8_t, 16> none{};
  const std::pair<uint8_t, uint8_t> expected[] = {{11, 0x11}, {1, 0x22}, {11, 0x44}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(releases[i].kind, expected[i].first);
    EXPECT_EQ(releases[i].old_signature[0], expected[i].second);
    EXPECT_EQ(releases[i].new_signature, none);
  }
  EXPECT_EQ(domain_forum_deletions(), forums + 1);
  EXPECT_EQ(last_deleted_domain_forum(), 12u);
}

}  // namespace
}  // namespace tavrin
