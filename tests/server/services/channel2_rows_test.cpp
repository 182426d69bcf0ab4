/*
 * Writes rows at fixed byte offsets, runs one service operation, and checks the rows left behind
 * or the job that was sent. The tests cover blockings and the cheat-outs made from them, mesh
 * locks and presence flags, the area info job, and the days an owner's presence is worth. The
 * fixture's helpers insert rows and count them by walking an index. Sent jobs are caught by the
 * fake io of the base fixture, and session states are reset after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "database/database.h"
#include "foundation/calendar.h"
#include "platform/clock.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_rows.h"
#include "server/core/sessions.h"
#include "server/services/blockings.h"
#include "server/services/domain_notices.h"
#include "server/services/traffic_decay.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin {
namespace {

class Channel2RowsTest : public test::CoreDatabaseTest {
 protected:
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so later checks still
  // run.
  void insert(uint32_t slot, const void* row, size_t size) {
    ASSERT_EQ(db_insert(server_tables[slot], row, size), 0);
  }
  void add_blocking(uint8_t avatar, uint32_t object, int64_t stamp, uint32_t flags) {
    uint8_t row[468] = {};
    std::memset(row, avatar, 16);
    put_u32le(row + 16, object);
    put_i64le(row + 20, stamp);
    put_u32le(row + 28, flags);
    insert(table_blocking, row, sizeof row);
  }
  // The row just read is also the position from which search_greater goes on, so it must stay
  // unchanged inside the loop. Any nonzero result ends the walk, an error as well as the end of
  // the table.
  uint32_t count_rows(uint32_t slot, size_t size, str_desc index) {
    std::vector<uint8_t> row(size);
    uint32_t n = 0;
    uint16_t mode = search_first;
    while (db_retrieve(server_tables[slot], row.data(), size, mode, index) == 0) {
      ++n;
      mode = search_greater;
    }
    return n;
  }
};

TEST_F(Channel2RowsTest, BlockingsAreSentOldestFirstAndCheatOutsRecorded) {
  std::memset(session_of(1).at(session_signature), 0xAA, 16);
  // Stamps fall as object numbers rise: 100 has stamp 50 and 109 has 41. The oldest blocking is
  // therefore the last one inserted, and insertion order cannot pass for the right order.
  for (int i = 0; i < 10; ++i) add_blocking(0xAA, 100 + i, 50 - i, i == 9 ? 0x20 : 0);
  add_blocking(0xBB, 300, 1, 1);  // another avatar's
  begin_server_transaction();
  send_blockings(1, false);
  // Only object 109's row has flags set for this avatar; the row with flags 1 belongs to 0xBB and
  // must not count.
  EXPECT_TRUE(avatar_has_blocking_flags(1));
  end_server_transaction();
  ASSERT_EQ(io.sent.size(), 1u);
  const auto& job = io.sent[0].job;
  // Ten blockings exist but eight are sent: 8 bytes of header and 8 entries of 40 bytes make 328.
  ASSERT_EQ(job.size(), 8u + 40u * 8u);
  EXPECT_EQ(get_u32le(job.data()), 2002000u);
  EXPECT_EQ(get_u32le(job.data() + 4), 8u);
  EXPECT_EQ(get_u32le(job.data() + 8), 109u);   // stamp 41: the oldest
  EXPECT_EQ(get_u32le(job.data() + 48), 108u);

  // The objects of 109 and 108 stand on an owned area: their blockings
  // become cheat-outs when the avatar's blockings are deleted.
  uint8_t quota[456] = {9, 9};
  put_u32le(quota + 2, 77);
  insert(table_area_quotas, quota, sizeof quota);
  // Only these two objects get rows, so the other eight blockings are deleted without leaving a
  // cheat-out.
  for (uint32_t id : {108u, 109u}) {
    uint8_t object[500] = {9, 9};
    put_u16le(object + 3, uint16_t(id));
    put_u32le(object + 6, id);
    insert(table_object4, object, sizeof object);
  }
  begin_server_transaction();
  delete_avatar_blockings(session_of(1).at(session_signature), true);
  end_server_transaction();
  EXPECT_EQ(count_rows(table_blocking, 468, "avatar"), 1u);  // only the other avatar's
  EXPECT_EQ(count_rows(table_cheatout, 46, "domain"), 2u);
  uint8_t cheatout[46] = {};
  // The first cheat-out carries the domain of the area, 77, and the avatar's signature from byte
  // 30 on.
  ASSERT_EQ(db_retrieve(server_tables[table_cheatout], cheatout, 46, search_first, "domain"), 0);
  EXPECT_EQ(get_u32le(cheatout), 77u);
  EXPECT_EQ(cheatout[30], 0xAA);
  for (int i = 16; i < 30; ++i) EXPECT_TRUE(cheatout[i] >= '0' && cheatout[i] <= '9') << i;

  // Cancelling one blocking removes only it.
  uint8_t other[16];
  std::memset(other, 0xBB, 16);
  begin_server_transaction();
  // No blocking names object 999, so this call finds nothing to remove.
  cancel_blocking(other, 999);
  cancel_blocking(other, 300);
  end_server_transaction();
  EXPECT_EQ(count_rows(table_blocking, 468, "avatar"), 0u);
}

TEST_F(Channel2RowsTest, MeshLocksAndPresenceBelongToTheirOwners) {
  // Three sessions with three meshes each make nine locks; releasing session 4 must leave six.
  for (uint32_t session : {3u, 4u, 5u})
    for (uint32_t mesh = 0; mesh < 3; ++mesh) {
      uint8_t row[12];
      put_u32le(row, 1000 + session);
      put_u32le(row + 4, mesh);
      put_u32le(row + 8, session);
      insert(table_locked_meshes, row, sizeof row);
    }
  uint8_t watcher[40] = {};
  std::memset(watcher, 0xAA, 16);
  put_u32le(watcher + 16, 5);
  insert(table_olg2, watcher, sizeof watcher);
  put_u32le(watcher + 16, 6);
  insert(table_olg2, watcher, sizeof watcher);
  begin_server_transaction();
  release_session_mesh_locks(4);
  // The avatar is read from the start of the watcher row. Both rows share it and differ only at
  // byte 16, so both must be flagged.
  set_avatar_presence_for_scripts(watcher, 1);
  end_server_transaction();
  EXPECT_EQ(count_rows(table_locked_meshes, 12, "session"), 6u);
  uint8_t row[12] = {};
  // Searching from session 4 upwards must land on session 5, which shows that the released locks
  // were those of session 4.
  put_u32le(row + 8, 4);
  ASSERT_EQ(db_retrieve(server_tables[table_locked_meshes], row, 12, search_greater_or_equal, "session"), 0);
  EXPECT_EQ(get_u32le(row + 8), 5u);
  uint8_t stored[40] = {};
  uint16_t mode = search_first;
  int flagged = 0;
  while (db_retrieve(server_tables[table_olg2], stored, 40, mode, "ava") == 0) {
    // Byte 24 holds the presence value, so two rows set to 1 add up to 2.
    flagged += stored[24];
    mode = search_greater;
  }
  EXPECT_EQ(flagged, 2);
}

TEST_F(Channel2RowsTest, AreaInfoCarriesOwnerRentAndTraffic) {
  load_server_id();
  uint32_t now = get_server_time(288);
  uint8_t quota[456] = {12, 34};
  put_u32le(quota + area_quota_domain_id, 5);
  put_u32le(quota + area_quota_weight_used, 700);
  quota[area_quota_kind] = 1;
  quota[area_quota_rentable] = 1;
  quota[area_quota_level] = 2;
  // Traffic of 4 stamped one day, or 288 units, ago must be sent as 2.
  put_f32le(quota + area_quota_traffic, 4.0f);
  put_u32le(quota + area_quota_traffic_stamp, now - 288);
  put_u32le(quota + area_quota_weight_limit, 9000);
  insert(table_area_quotas, quota, sizeof quota);
  uint8_t domain[732] = {};
  put_u32le(domain, 5);
  put_u32le(domain + domain_rent, now + 100);
  put_u16le(domain + domain_name, u'Z');
  insert(table_domain5, domain, sizeof domain);
  EXPECT_EQ(send_area_info(2, 8, uint16_t(12 | (34 << 8))), 0);
  EXPECT_EQ(send_area_info(4, 8, uint16_t(1 | (1 << 8))), 0);  // no row: a free sea area
  ASSERT_EQ(io.sent.size(), 2u);
  const auto& job = io.sent[0].job;
  ASSERT_EQ(job.size(), 93u);
  EXPECT_EQ(get_u32le(job.data()), 2000110u);
  EXPECT_EQ(job[4], 12);
  EXPECT_EQ(job[5], 34);
  EXPECT_EQ(get_u32le(job.data() + 6), 5u);
  EXPECT_EQ(get_u16le(job.data() + 10), u'Z');
  EXPECT_EQ(get_u32le(job.data() + 74), 700u);
  // The limit sent is 10000, although the row stores 9000.
  EXPECT_EQ(get_u32le(job.data() + 78), 10000u);
  EXPECT_EQ(job[82], 1);
  EXPECT_EQ(job[88], 2);
  // The job gives the time left, not the end stamp. The clock may move on by one unit after now
  // was read, so 99 is accepted too; one unit changes the traffic by only about 0.005, well within
  // the tolerance below.
  uint32_t left = get_u32le(job.data() + 84);
  EXPECT_TRUE(left == 100u || left == 99u) << left;
  EXPECT_NEAR(get_f32le(job.data() + 89), 2.0f, 0.02f);
  EXPECT_EQ(io.sent[1].channel, 4);
  EXPECT_EQ(get_u32le(io.sent[1].job.data() + 6), 0u);
}

TEST_F(Channel2RowsTest, OwnerPresenceDays) {
  // A server that has run for 1000 days.
  calendar_time now = filetime_to_calendar(current_utc_filetime());
  uint8_t clock[462] = {};
  put_u32le(clock + 4, calendar_day_number(now.year, now.month, now.day));
  put_u32le(clock + 8, 1000);
  // The parameter row may already exist, so it is updated first and inserted only if that fails.
  if (db_update(server_tables[table_parameter], clock, sizeof clock, "PRIMARY") != 0)
    insert(table_parameter, clock, sizeof clock);
  set_server_clock_source(nullptr);
  uint32_t today = get_server_time(1);
  // The cases subtract up to 400 from this unsigned day, so it must be large enough not to wrap.
  ASSERT_EQ(today, 1000u);
  struct row {
    uint32_t owner_last_login;
    bool session_is_owner;
    uint32_t days;
  };
  // An owner's login is worth 366 days, less one for each day since and never below 0: 10 days ago
  // leaves 356, 400 days ago leaves 0. When the session itself is the owner, the result is 732,
  // twice 366, despite the old login.
  const row rows[] = {{today, false, 366}, {today - 10, false, 356}, {today - 400, false, 0},
                      {today - 400, true, 732}};
  uint32_t domain_id = 1;
  for (const row& r : rows) {
    account_record owner{};
    // The domain number also serves as the owner's signature byte, so each case has its own domain
    // and owner.
    std::memset(owner.data(), uint8_t(domain_id), 16);
    put_u32le(owner.data() + account_server_day_last_login, r.owner_last_login);
    insert(table_signature2, owner.data(), owner.size());
    uint8_t member[228] = {};
    put_u32le(member, domain_id);
    std::memset(member + 4, uint8_t(domain_id), 16);
    // Rank 6 makes this member the owner of the domain.
    member[20] = 6;
    insert(table_members2, member, sizeof member);
    // 0xEE matches none of the owners 1 to 4, so the session is then a stranger to the domain.
    std::memset(session_of(2).at(session_signature), r.session_is_owner ? uint8_t(domain_id) : 0xEE, 16);
    begin_server_transaction();
    EXPECT_EQ(owner_presence_days(domain_id, 2), r.days) << domain_id;
    end_server_transaction();
    ++domain_id;
  }
}

}  // namespace
}  // namespace tavrin
