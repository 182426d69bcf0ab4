/*
 * Pins down which steps run, and in what order, when a session is dropped and when it is released.
 * Both lists mix the steps of all channels, so a helper filters one channel's names out of a list,
 * and the test compares them with a table that has a row per channel. The sizes of the lists are
 * then compared with the table's totals.
 */
#include "app/session_end_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

// The names of a list's steps on one channel, in list order.
std::vector<std::string> steps_on(session_end_steps steps, uint8_t channel) {
  // Filtering keeps the list order, so comparing the vectors also checks the order within a
  // channel. How steps of different channels interleave is not checked.
  std::vector<std::string> names;
  for (const session_end_step& step : steps)
    if (step.channel == channel) names.push_back(step.name);
  return names;
}

using names = std::vector<std::string>;

TEST(SessionEndSteps, EachChannelEndsASessionInItsOrder) {
  struct channel_case {
    uint8_t channel;
    names dropped;
    names released;
  };
  // An empty pair of braces is an expectation too: a step added to channel 1, 3, 4 or 5 fails the
  // test.
  const channel_case cases[] = {
      {0, {"drop_avatar_move_acks", "drop_vehicle_move_acks"}, {"release_voice_session", "reset_relay_record"}},
      {1, {}, {}},
      {2, {"session_leave"}, {"reset_session_state"}},
      {3, {}, {}},
      {4, {}, {}},
      {5, {}, {}},
      {6,
       {"forget_log_fetch", "take_off_attachments", "leave_world_relays",
        "forget_message_connection", "release_script_lock"},
       {"forget_session_area_listeners", "forget_session_domain_listeners",
        "release_world_session", "release_pending_areas"}},
      {7, {"release_relay_entry", "forget_peer_connection", "forget_keep_alive_connection"},
       {"release_session_container_queue", "forget_upgrade_session", "cancel_executable_upload",
        "end_backup_transfer", "release_money_intervals"}},
  };
  // The sums come to 11 dropped and 12 released steps. A step on channel 8, say, would match no
  // row above and show only as a list longer than its sum.
  size_t dropped = 0, released = 0;
  for (const channel_case& c : cases) {
    EXPECT_EQ(steps_on(session_dropped_steps(), c.channel), c.dropped) << int(c.channel);
    EXPECT_EQ(steps_on(session_released_steps(), c.channel), c.released) << int(c.channel);
    dropped += c.dropped.size();
    released += c.released.size();
  }
  // No entry names a channel outside 0..7.
  EXPECT_EQ(session_dropped_steps().size(), dropped);
  EXPECT_EQ(session_released_steps().size(), released);
}

}  // namespace
}  // namespace tavrin
