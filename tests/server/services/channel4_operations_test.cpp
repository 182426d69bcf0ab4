/*
 * Checks webcam peer address classification with a plain table, then area traffic, container
 * lookup and webcam announcements on a database fixture. The lookup tests insert a raw row and
 * open a server_transaction before reading it back; the announcement test sets up logged-in
 * sessions and looks at the jobs sent. Sessions are process state, so the fixture resets them
 * before the base class tears down.
 */
#include "server/services/channel4_operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "server/core/ban_flags.h"
#include "server/core/nearby_avatars.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_container2.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

webcam_address at(net_address a, uint16_t port) { return {a, port}; }

TEST(WebcamPeerAddress, Table) {
  net_address lan1 = make_ipv4_mapped(192, 168, 1, 5), lan2 = make_ipv4_mapped(10, 0, 0, 7);
  net_address pub = make_ipv4_mapped(81, 2, 3, 4), loop = make_ipv4_mapped(127, 0, 0, 1);
  net_address zero{};
  struct row {
    net_address p, r, expected;
  } table[] = {
      {lan1, lan1, loop},  // the same computer
      {lan1, lan2, lan1},  // two computers of a local network
      {lan1, pub, zero},   // the viewer cannot reach a local address
      {pub, lan1, pub},
      {loop, pub, zero},
      {loop, lan1, zero},
      {pub, pub, pub},
  };
  // The peer's port 4000 comes back even when the address turns into zero; the viewer's 5000 never
  // does.
  for (const row& t : table) {
    webcam_address out = classify_webcam_peer_address(at(t.p, 4000), at(t.r, 5000));
    EXPECT_TRUE(out.address == t.expected);
    EXPECT_EQ(out.port, 4000);
  }
}

class Channel4Test : public test::CoreDatabaseTest {
 protected:
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
};

TEST_F(Channel4Test, TrafficHalvesPerDayAndMembersNeedADomain) {
  uint32_t now = get_server_time(288);
  uint8_t row[area_quota_size] = {4, 5};
  put_f32le(row + area_quota_traffic, 8.0f);
  // A day has 288 time units, so a stamp 576 units old means two halvings: 8 to 4 to 2. A clock
  // below 576 cannot go back that far; the stamp is then 0 and the expected value follows the same
  // curve from there.
  put_u32le(row + area_quota_traffic_stamp, now >= 576 ? now - 576 : 0);
  ASSERT_EQ(db_insert(server_tables[table_area_quotas], row, sizeof row), 0);
  server_transaction t;
  float expected = now >= 576 ? 2.0f : 8.0f * float(std::pow(0.5, now / 288.0));
  // The key is the row's first two bytes read little-endian: 4 | 5 << 8 = 1284. No row was stored
  // for area 7, which yields 0.
  EXPECT_NEAR(area_traffic_now(uint16_t(4 | (5 << 8))), expected, 1e-4);
  EXPECT_EQ(area_traffic_now(7), 0.0f);
  uint8_t signature[16] = {1};
  EXPECT_EQ(is_domain_member(signature, 0), 0);
}

TEST_F(Channel4Test, ContainersAreFoundAtAnyLevelOfDetail) {
  std::vector<uint8_t> row(container_row_size, 0);
  row[container_kind] = 11;
  std::memset(row.data() + container_signature, 0x3C, 16);
  row[container_lod] = 2;
  ASSERT_EQ(db_insert(server_tables[table_container2], row.data(), row.size()), 0);
  uint8_t sig[16], other[16];
  std::memset(sig, 0x3C, 16);
  std::memset(other, 0x3D, 16);
  server_transaction t;
  EXPECT_TRUE(container_exists(11, sig));
  EXPECT_FALSE(container_exists(12, sig));
  EXPECT_FALSE(container_exists(11, other));
}

TEST_F(Channel4Test, WebcamAnnouncementSkipsWithheldSessions) {
  for (uint32_t s : {1u, 2u, 3u}) session_of(s).set_login_state(login_done);
  uint8_t place[16] = {};
  for (uint32_t s : {1u, 2u, 3u}) {
    // Coordinates are millimetres times 256, so session 2 is stored as 20000 << 8 = 5120000.
    put_u32le(place, (s * 10000) << 8);  // 10 m apart
    start_session_relay(s, place);
  }
  // Session 3 withholds others, so it gets no job, and neither does the announcing session 1;
  // session 2 alone remains.
  write_ban_flags(3, ban_withholds_others);
  announce_webcam(1, 1);
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].session, 2u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), EVENT_TYPE_WEBCAM_AVAILABLE);
  EXPECT_EQ(io.sent[0].job[6], 1);
}

}  // namespace
}  // namespace tavrin
