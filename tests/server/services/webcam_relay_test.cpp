/*
 * Checks the relay that passes a broadcaster's webcam pictures on to viewers who ask for them. A
 * picture job and the viewers' requests only change the relay's state; replies go out when
 * relay_webcam_step runs, so the tests queue both and then step. A viewer names the broadcaster by
 * session id and gives the counter of the last picture it has, and it is answered once a picture
 * with another counter is there. Relay and session state is global, hence the full reset after
 * each test.
 */
#include "server/services/webcam_relay.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "server/core/ban_flags.h"
#include "server/core/sessions.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t broadcaster = 4, viewer = 5;

// Gives one chosen connection little output space and the others no practical limit.
class roomy_io : public test::fake_server_io {
 public:
  uint32_t get_output_space(channel_number, connection_number c) override {
    return to_index(c) == tight ? 1000 : 0xFFFFFFFFu;
  }
  uint32_t tight = 0xFFFFFFFFu;
};

class WebcamRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t i = 0; i < 16; ++i) io.active[i] = true;
    io.used = 16;
    for (uint32_t s : {broadcaster, viewer, 6u}) session_of(s).set_login_state(login_done);
    set_webcam_broadcasting(broadcaster, true);
  }
  void TearDown() override {
    reset_webcam_relay();
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
  }
  // Sends the 10-byte request through the dispatcher, so the login check applies: type, 16-bit
  // broadcaster id, then the counter.
  int32_t ask(uint32_t from, uint16_t id, uint32_t counter) {
    uint8_t job[10];
    put_u32le(job, REQUEST_TYPE_ASK_RELAY_IMAGE);
    put_u16le(job + 4, id);
    put_u32le(job + 6, counter);
    return test::dispatched_result(from, job, sizeof job);
  }
  // The size includes the 4-byte type, so 4 + 100 carries a 100-byte picture.
  int32_t picture(uint32_t size, uint8_t fill = 0xAB) {
    std::vector<uint8_t> job(size, fill);
    put_u32le(job.data(), REPLY_TYPE_RELAY_IMAGE);
    return treat_reply_relay_image(7, broadcaster, size, job.data());
  }
  std::vector<test::sent_job> replies() {
    std::vector<test::sent_job> out;
    for (auto& j : io.sent)
      if (get_u32le(j.job.data()) == REPLY_TYPE_ASK_RELAY_IMAGE) out.push_back(j);
    return out;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) relay_webcam_step();
  }
  roomy_io io;
};

TEST_F(WebcamRelayTest, EachPictureReachesAViewerOnce) {
  EXPECT_EQ(picture(4 + 100), 0);
  EXPECT_EQ(ask(viewer, session_id(broadcaster), 0), 0);
  steps(1);
  auto r = replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].session, viewer);
  // The reply is a 10-byte header and the picture: 10 + 100. The counter at offset 6 is 1 for the
  // first picture.
  EXPECT_EQ(r[0].job.size(), 110u);
  EXPECT_EQ(get_u32le(r[0].job.data() + 6), 1u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), REQUEST_TYPE_RELAY_IMAGE);
  // Asking with the counter it has: it waits for the next picture, and the
  // step after a picture is skipped.
  ask(viewer, session_id(broadcaster), 1);
  steps(3);
  EXPECT_EQ(replies().size(), 1u);
  picture(4 + 50);
  steps(2);
  ASSERT_EQ(replies().size(), 2u);
  EXPECT_EQ(replies()[1].job.size(), 60u);
}

TEST_F(WebcamRelayTest, StaleIdsAndGoneViewersAreDropped) {
  picture(4 + 10);
  // The request itself is accepted with 0; an id of another generation just never gets a reply.
  EXPECT_EQ(ask(viewer, uint16_t(session_id(broadcaster) + 1024), 0), 0);
  ask(6, session_id(broadcaster), 0);
  session_generation(6).fetch_add(1024);  // the viewer's slot was taken again
  steps(2);
  EXPECT_TRUE(replies().empty());
  // A viewer without room waits.
  io.tight = viewer;
  ask(viewer, session_id(broadcaster), 0);
  steps(2);
  EXPECT_TRUE(replies().empty());
  io.tight = 0xFFFFFFFFu;
  steps(1);
  EXPECT_EQ(replies().size(), 1u);
  session_generation(6).fetch_sub(1024);
}

TEST_F(WebcamRelayTest, MutedBroadcastersSendNoPicture) {
  write_ban_flags(broadcaster, ban_withholds_own);
  picture(4 + 10);
  ask(viewer, session_id(broadcaster), 0);
  steps(1);
  ASSERT_EQ(replies().size(), 1u);
  // The viewer still gets its reply, but just the 10-byte header with no picture behind it.
  EXPECT_EQ(replies()[0].job.size(), 10u);
}

TEST_F(WebcamRelayTest, RefusedRequestsAndPictures) {
  // The limit applies to the picture without its type word and is inclusive: one byte more is
  // refused.
  EXPECT_EQ(picture(4 + relay_picture_max + 1), -1);
  EXPECT_EQ(picture(4 + relay_picture_max), 0);
  set_webcam_broadcasting(broadcaster, false);
  // Asking for someone who is not broadcasting is no error and sends nothing, whereas a viewer
  // that is not logged in gets -1.
  EXPECT_EQ(ask(viewer, session_id(broadcaster), 0), 0);
  steps(1);
  EXPECT_TRUE(io.sent.empty());
  session_of(viewer).set_login_state(login_new);
  EXPECT_EQ(ask(viewer, session_id(broadcaster), 0), -1);
}

}  // namespace
}  // namespace tavrin
