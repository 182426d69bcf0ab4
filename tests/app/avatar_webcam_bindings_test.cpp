// The avatars' frame step as bound for the client: it drains the client
// event queue into the webcam records and sends their view requests to the
// server on channel 4; the module reset drains the queue and drops them.
#include <gtest/gtest.h>

#include <vector>

#include "app/avatar_webcam_bindings.h"
#include "avatars/avatar_webcams.h"
#include "client/core/avatar_step_hooks.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "foundation/bytes.h"
#include "tests/webcam/session/session_fake_io.h"
#include "transport/job_types.h"
#include "ui/webcam_view_queue.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {
namespace {

// A move record of 36 bytes in which only the first four are set: the east position in 1/256 mm,
// little-endian. 3000 mm is stored as 768000.
std::vector<uint8_t> move_at(uint32_t east_mm) {
  std::vector<uint8_t> record(36, 0);
  put_u32le(&record[0], east_mm * 256);
  return record;
}

class AvatarWebcamBindings : public ::testing::Test {
 protected:
  // Session 5 is the own avatar and connection 3 the server, which the request checks below rely
  // on. Events left by earlier tests are taken out before the step is bound.
  void SetUp() override {
    set_client_io(&io);
    set_server_connection(3, io.server);
    own_session_id = 5;
    take_client_events();
    bind_avatar_webcams();
  }
  void TearDown() override {
    // The table is cleared while the step hooks are still bound and the fake connection still
    // stands; only then are those taken away.
    run_clear_avatar_table();
    set_client_avatar_step_hooks({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
  }
  session_fake_io io;
};

// The own avatar and session 8 stand 3 m apart, and 8 has a webcam. The other two events are mixed
// in to show that they neither stop the drain nor cause a request of their own.
TEST_F(AvatarWebcamBindings, TheFrameStepDrainsTheQueueAndAsksTheServerToViewAWishedWebcam) {
  push_client_event({client_event_avatar_moved, 5, move_at(0)});
  push_client_event({client_event_avatar_moved, 8, move_at(3000)});
  push_client_event({client_event_webcam_available, 8, {1}});
  push_client_event({17, 8, {}});
  push_client_event({client_event_new_skin, 8, std::vector<uint8_t>(20)});
  run_update_avatars();

  EXPECT_TRUE(take_client_events().empty()) << "the queue is drained";
  std::vector<sent_job> requests = io.jobs_of(REQUEST_TYPE_VIEW_WEBCAM);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].channel, 4);
  EXPECT_EQ(requests[0].connection, 3u);
  // Seven bytes: the session number at offset 4, little-endian, then one byte that is 1 to start
  // viewing and 0 to stop.
  ASSERT_EQ(requests[0].job.size(), 7u);
  EXPECT_EQ(get_u16le(&requests[0].job[4]), 8);
  EXPECT_EQ(requests[0].job[6], 1);

  push_client_event({client_event_view_webcam, 8, {1}});
  push_client_event({client_event_webcam_available, 8, {0}});
  // Forgets the first request, so the single job counted below belongs to the second step.
  io.clear();
  run_update_avatars();
  requests = io.jobs_of(REQUEST_TYPE_VIEW_WEBCAM);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].job[6], 0) << "the viewed webcam went off";

  // Leaving with the webcam available: the Webcams window drops its view.
  ASSERT_FALSE(webcams_above_avatars()) << "window mode, the preferences' default";
  // Empties the window's queue, so that only messages caused by the departures are counted.
  take_webcam_window_messages();
  push_client_event({client_event_webcam_available, 9, {1}});
  push_client_event({client_event_avatar_gone, 9, {}});
  push_client_event({client_event_avatar_gone, 8, {}});  // its webcam is off
  run_update_avatars();
  std::vector<webcam_view_event> messages = take_webcam_window_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, webcam_view_remove);
  EXPECT_EQ(messages[0].peer, 9);

  // No frame step runs after this event, so it is the reset itself that has to empty the queue.
  push_client_event({client_event_webcam_available, 9, {1}});
  run_clear_avatar_table();
  EXPECT_TRUE(take_client_events().empty());
  EXPECT_EQ(find_avatar_webcam(8), nullptr);
}

}  // namespace
}  // namespace tavrin
