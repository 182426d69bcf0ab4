/*
 * Drives client logins with a differing version or program type through the login handler and
 * checks the upgrade replies, the choice of a single uploader and the warning that follows an
 * authenticated upload. The uploader's session number is shared state of the service: a newer
 * client's login claims it, and only forgetting that same session frees it. The announcement is a
 * separate, later step, so a claimed version by itself warns nobody. Upgrade-only mode bypasses
 * all this and sends the login job back.
 */
#include "server/services/upgrade_notices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "login_fixture.h"
#include "platform/system_info.h"
#include "server/core/session_places.h"

namespace tavrin {
namespace {

using test::LoginTest;
using test::shared_account;

TEST_F(LoginTest, OtherVersionsAreToldToUpgrade) {
  const auto& a = shared_account(0);
  uint64_t own_size = std::filesystem::file_size(executable_path());
  struct row {
    uint32_t type, version;
    uint32_t reply;
    uint32_t value;  // the size, or the server's version
    bool unencrypted;
  };
  // The type decides what an older client is told: version 304 as 2000011 gets size 0, but as
  // 2000010 gets the size of the running executable. Version 306 is newer than the server's 305
  // and gets that number instead.
  const row rows[] = {
      {2000011, 304, 2000020, 0, false},
      {2000011, 306, 2000023, 305, false},
      {2000010, 304, 2000020, uint32_t(own_size), false},
      {2000010, 211, 2000020, uint32_t(own_size), true},
  };
  for (const row& r : rows) {
    session_of(1).clear();
    lio.unencrypted.clear();
    ASSERT_EQ(send(1, test::client_login_job(a.sig, r.version, r.type)), 0) << r.version;
    auto replies = sent_of(r.reply, 1);
    ASSERT_EQ(replies.size(), 1u) << r.version;
    uint32_t value = r.reply == 2000020 ? get_u32le(replies[0].data() + 4)
                                        : get_u16le(replies[0].data() + 4);
    EXPECT_EQ(value, r.value) << r.version;
    // Both replies start with a 4-byte type; a 4-byte size makes 8 bytes, a 2-byte version makes
    // 6.
    EXPECT_EQ(replies[0].size(), r.reply == 2000020 ? 8u : 6u);
    EXPECT_EQ(lio.unencrypted.size(), r.unencrypted ? 1u : 0u) << r.version;
    EXPECT_EQ(session_of(1).login_state(), login_new);
  }
  EXPECT_EQ(upgrade_session(), -1);  // a 32-bit client never uploads
}

TEST_F(LoginTest, NewerClientBecomesTheOneUploaderWithoutAlarmingAnyone) {
  const auto& a = shared_account(0);
  ASSERT_FALSE(log_in(3, a).empty());  // someone is in the world
  ASSERT_EQ(send(20, test::client_login_job(a.sig, 306)), 0);
  EXPECT_EQ(sent_of(2000023, 20).size(), 1u);
  EXPECT_EQ(upgrade_session(), 20);
  // Nobody is warned on a claimed version alone.
  for (const test::sent_job& j : lio.sent) EXPECT_NE(j.channel, 3);
  // A second newer client is disconnected.
  lio.disconnects.clear();
  EXPECT_LT(send(21, test::client_login_job(a.sig, 306)), 0);
  EXPECT_EQ(lio.disconnects.size(), 1u);
  EXPECT_EQ(upgrade_session(), 20);
  // Once the upload is authenticated: the warning to every valid session
  // and the places saved.
  uint8_t place[16] = {};
  put_u32le(place, 0x01020304);
  report_place(3, place);
  // Emptied so that the warning must be the only job. Session 20 never finished its login and
  // therefore gets none.
  lio.sent.clear();
  announce_server_upgrade();
  ASSERT_EQ(lio.sent.size(), 1u);
  EXPECT_EQ(lio.sent[0].channel, 3);
  EXPECT_EQ(lio.sent[0].session, 3u);
  const auto& warning = lio.sent[0].job;
  ASSERT_EQ(warning.size(), 196u);
  EXPECT_EQ(get_u32le(warning.data()), 3000150u);
  EXPECT_EQ(get_u32le(warning.data() + 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(warning.data() + 20)), "SYSTEM");
  EXPECT_EQ(get_u16le(warning.data() + 56), 4u);
  // The text is UTF-16 from offset 62; its last unit at 194 ends the 196-byte job, which makes
  // (196 - 62) / 2 = 67 units.
  EXPECT_EQ(get_u16le(warning.data() + 62), u'T');
  EXPECT_EQ(get_u16le(warning.data() + 194), u'S');
  EXPECT_EQ(get_u32le(stored_account(a).data() + account_saved_place), 0x01020304u);
  // When the uploader's connection ends another may upload.
  forget_upgrade_session(21);
  // Session 21 does not hold the upload, so its end must leave 20 in place.
  EXPECT_EQ(upgrade_session(), 20);
  forget_upgrade_session(20);
  EXPECT_EQ(upgrade_session(), -1);
}

TEST_F(LoginTest, UpgradeOnlyModeEchoesTheLogin) {
  modes.upgrade_only = true;
  auto job = test::client_login_job(shared_account(0).sig);
  ASSERT_EQ(send(1, job), 0);
  ASSERT_EQ(lio.sent.size(), 1u);
  EXPECT_EQ(lio.sent[0].job, job);
  EXPECT_EQ(session_of(1).login_state(), login_new);
}

}  // namespace
}  // namespace tavrin
