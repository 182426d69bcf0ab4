/*
 * Checks the requests an avatar sends: photo upload, leaving, touches, clicks and broadcaster
 * volume. The fixture replaces two server hooks with recorders, so a test can see what a request
 * would store or queue. Most tests call the treat_ functions directly; those about login state go
 * through the dispatcher, which turns a request down before the function runs.
 */
#include "server/services/avatar_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_blocking.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t user = 2;

struct stored_photo {
  std::vector<uint8_t> signature, bytes;
};
// Kept at file level because the hook that fills it is a plain function without a context
// argument. SetUp empties it for each test.
std::vector<stored_photo> stored;

bool record_container(uint8_t kind, const uint8_t* signature, uint8_t lod, uint32_t length,
                      const uint8_t* bytes) {
  EXPECT_EQ(kind, photo_container_kind);
  EXPECT_EQ(lod, 0);
  // The bytes are copied because the job buffer in put_photo is gone by the time a test looks at
  // them.
  stored.push_back({{signature, signature + 16}, {bytes, bytes + length}});
  return true;
}

uint32_t queued_events = 0;
// Counts the attempt and reports failure, so a test can tell that no event was even tried.
bool count_queue_attempt(uint32_t, const uint8_t*) {
  ++queued_events;
  return false;
}

class AvatarRequestTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    saved_ = core_hooks();
    core_hooks().store_container = record_container;
    core_hooks().queue_event_for_item = count_queue_attempt;
    stored.clear();
    queued_events = 0;
    // The same byte pattern fills the avatar field of the blocking row, which ties that row to
    // this session.
    std::memset(session_of(user).at(session_signature), 0x42, 16);
    session_of(user).set_login_state(login_done);
  }
  void TearDown() override {
    core_hooks() = saved_;
    // Sessions are global and tests also change slots other than user's, so all of them are reset.
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    CoreDatabaseTest::TearDown();
  }
  // Builds a photo job: the type at 0, a 16-byte signature at 4 and the photo from 20 on. The
  // signature covers the photo bytes only, and one flipped bit makes it wrong. Sizes under 20 have
  // no room for it.
  int32_t put_photo(uint32_t size, bool right_signature) {
    std::vector<uint8_t> job(size, 0x5A);
    put_u32le(job.data(), REQUEST_TYPE_PUT_PHOTO2);
    signature sig{};
    if (size >= photo_header_size) compute_signature(job.data() + 20, size - 20, sig);
    if (!right_signature) sig.bytes[0] ^= 1;
    if (size >= 20) std::memcpy(job.data() + 4, sig.bytes, 16);
    return treat_request_put_photo2(2, user, size, job.data());
  }
  server_hooks saved_;
};

TEST_F(AvatarRequestTest, PhotoSizesAndSignatures) {
  // A wrong size gives -1, while a wrong signature gives 0 and merely stores nothing.
  EXPECT_EQ(put_photo(19, true), -1);
  EXPECT_EQ(put_photo(photo_header_size + photo_max_bytes + 1, true), -1);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(put_photo(20, false), 0);
  EXPECT_TRUE(stored.empty());
  // A header without photo bytes is accepted, stored under the signature of zero bytes.
  EXPECT_EQ(put_photo(20, true), 0);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].bytes.empty());
  signature empty;
  compute_signature(nullptr, 0, empty);
  EXPECT_EQ(std::memcmp(stored[0].signature.data(), empty.bytes, 16), 0);
  EXPECT_EQ(put_photo(photo_header_size + photo_max_bytes, true), 0);
  EXPECT_EQ(stored.back().bytes.size(), photo_max_bytes);
}

TEST_F(AvatarRequestTest, CheatoutBeforeLoginLeavesTheBlockings) {
  uint8_t row[blocking_row_size] = {};
  std::memset(row + blocking_avatar, 0x42, 16);
  put_u32le(row + blocking_object, 9);
  ASSERT_EQ(db_insert(server_tables[table_blocking], row, sizeof row), 0);
  session_of(user).set_login_state(login_challenged);
  uint8_t job[7] = {};
  put_u32le(job, REQUEST_TYPE_CHEATOUT);
  // The dispatcher refuses the request before login is done, so the blocking row must survive. The
  // direct call further down, with login done, deletes it.
  EXPECT_EQ(test::dispatched_result(user, job, sizeof job), -1);
  uint8_t found[blocking_row_size] = {};
  put_u32le(found + blocking_object, 9);
  std::memset(found + blocking_avatar, 0x42, 16);
  EXPECT_EQ(db_retrieve(server_tables[table_blocking], found, sizeof found, search_equal, "id"), 0);
  session_of(user).set_login_state(login_done);
  EXPECT_EQ(treat_request_cheatout(2, user, job), 0);
  EXPECT_EQ(db_retrieve(server_tables[table_blocking], found, sizeof found, search_equal, "id"),
            db_error_not_found);
}

TEST_F(AvatarRequestTest, HiddenAdministratorsAndOldClicksRaiseNothing) {
  uint8_t touch[33] = {};
  put_u32le(touch, REQUEST_TYPE_EVENT_TOUCH);
  session_of(user).set_u8(session_admin_flags + admin_flag_hidden, 1);
  EXPECT_EQ(treat_request_event_touch(2, user, touch), 0);
  EXPECT_EQ(session_of(user).u32(session_activity_mask), 0u);
  session_of(user).set_u8(session_admin_flags + admin_flag_hidden, 0);
  // A click on slot 5 with a generation that is not its current one.
  session_of(5).set_u8(session_sitting, 1);
  uint8_t click[9] = {};
  put_u32le(click, REQUEST_TYPE_EVENT_CLICK_AVATAR);
  // Adding 1024 changes the generation and leaves the slot number at 5.
  put_u16le(click + 4, uint16_t(session_id(5) + 1024));
  EXPECT_EQ(treat_request_event_click_avatar(2, user, click), 0);
  EXPECT_EQ(queued_events, 0u);
  session_of(user).set_login_state(login_new);
  EXPECT_EQ(test::dispatched_result(user, touch, sizeof touch), -1);
}

TEST_F(AvatarRequestTest, ASecondBroadcasterVolumeWaitsForTheMixer) {
  uint8_t job[10] = {};
  put_u32le(job, REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME);
  // 1024 + 7 names slot 7 in generation 1; only the 7 arrives at the mixer.
  put_u16le(job + 4, 1024 + 7);
  put_u32le(job + 6, 80);
  EXPECT_EQ(treat_request_set_voice_broadcaster_volume(2, user, job), 0);
  put_u32le(job + 6, 10);
  // Only one volume can wait at a time. This second request also returns 0 but is dropped: the
  // mixer takes 80 from the first requester and then finds nothing.
  EXPECT_EQ(treat_request_set_voice_broadcaster_volume(2, 3, job), 0);
  voice_broadcaster_volume v;
  ASSERT_TRUE(take_voice_broadcaster_volume(v));
  EXPECT_EQ(v.broadcaster, 7u);
  EXPECT_EQ(v.requester, user);
  EXPECT_EQ(v.volume, 80u);
  EXPECT_FALSE(take_voice_broadcaster_volume(v));
}

}  // namespace
}  // namespace tavrin
