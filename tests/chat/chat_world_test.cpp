/*
 * Follows avatar news from the scene to the people list. A queued move or departure takes effect
 * in update_timed_entries, which reports it through the people_event hook; the list changes once
 * apply_people_events has run, so the tests keep this order. Two further tests cover the area
 * request, caught by a fake io, and the notices that wake the people window.
 */
#include "chat/chat_world_update.h"

#include "client/core/chat_hooks.h"
#include "client/core/own_position.h"
#include "client/core/scene_queues.h"
#include "scene/collision/collision_world.h"
#include "scene/timed_entries.h"
#include "tests/chat/chat_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The position fills the first 12 of the 36 bytes as three little-endian numbers; the rest stays
// zero.
std::array<uint8_t, 36> move_at(const std::array<uint32_t, 3>& position) {
  std::array<uint8_t, 36> move{};
  for (size_t i = 0; i < 3; ++i) put_u32le(&move[4 * i], position[i]);
  return move;
}

struct ChatWorld : chat_fixture {
  void SetUp() override {
    chat_fixture::SetUp();
    saved_hooks = client_chat();
    // The hooks are copied and one is replaced, so the others keep working; TearDown puts the
    // saved set back.
    client_chat_hooks hooks = saved_hooks;
    hooks.people_event = push_people_event;
    set_client_chat_hooks(hooks);
    reset_timed_entry_table();
  }
  void TearDown() override {
    reset_timed_entry_table();
    scene_collision_world().reset();
    set_client_chat_hooks(saved_hooks);
    chat_fixture::TearDown();
  }
  client_chat_hooks saved_hooks;
};

TEST_F(ChatWorld, AvatarMovesReachThePeopleListOnlyWhenTheyMove) {
  place(own, at_metres(3, 3, 0, 0));
  std::array<uint8_t, 36> move = move_at(at_metres(3, 3, 5, 0));
  queue_avatar_move(7, move.data());
  update_timed_entries(0);
  apply_people_events(25600);
  ASSERT_EQ(people_entries().size(), 1u);
  EXPECT_EQ(people_entries()[0].distance, 500);

  // The same place again is not reported; a move of a metre is.
  queue_avatar_move(7, move.data());
  update_timed_entries(0);
  notes.clear();
  apply_people_events(25600);
  move = move_at(at_metres(3, 3, 6, 0));
  queue_avatar_move(7, move.data());
  update_timed_entries(0);
  // The move has been reported but not applied yet, so the list still shows 5 m as 500.
  EXPECT_EQ(people_entries()[0].distance, 500);
  apply_people_events(25600);
  EXPECT_EQ(people_entries()[0].distance, 600);
}

TEST_F(ChatWorld, AGoneAvatarIsReportedOnceAndRemovedAfterSixtyCountdowns) {
  std::array<uint8_t, 36> move = move_at(at_metres(3, 3, 5, 0));
  queue_avatar_move(7, move.data());
  queue_avatar_gone(7);
  queue_avatar_gone(7);  // a dying entry only takes its lifetime back
  update_timed_entries(0);
  apply_people_events(25600);
  ASSERT_EQ(people_entries().size(), 1u);
  EXPECT_TRUE(people_entries()[0].gone);
  ASSERT_TRUE(find_timed_entry(7));
  EXPECT_TRUE(find_timed_entry(7)->dying);

  uint32_t now = 0;
  // The lifetime starts at 60 and loses one per full second. After 59 steps it is 1, and the next
  // step removes the entry; the calls 500 ms later must not count.
  for (int step = 0; step < 59; ++step) {
    now += 1000;
    update_timed_entries(now);
    update_timed_entries(now + 500);  // less than a second later: no step
  }
  EXPECT_EQ(find_timed_entry(7)->lifetime, 1);
  update_timed_entries(now + 1000);
  EXPECT_FALSE(find_timed_entry(7));
  EXPECT_EQ(timed_entry_count(), 0u);
}

TEST_F(ChatWorld, TheAreaShortInfoIsAskedOncePerAreaChangeAndAfterAReset) {
  fake_client_io io;
  fake_io_scope scope(io);
  own_position_record place_record;
  place_record.area_x = 4;
  place_record.area_z = 9;
  place_own_avatar(place_record);
  request_area_short_info_again();
  send_area_short_info();
  send_area_short_info();
  place_record.area_x = 5;
  place_own_avatar(place_record);
  send_area_short_info();
  send_area_short_info();
  request_area_short_info_again();
  send_area_short_info();
  // Five sends give three jobs: the first one, the change of x from 4 to 5, and the repeat asked
  // for without a change. Bytes 4 and 5 hold the area.
  std::vector<std::vector<uint8_t>> jobs = io.jobs_of(REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0], (std::vector<uint8_t>{0xF4, 0x91, 0x5B, 0x00, 4, 9}));
  EXPECT_EQ(jobs[1][4], 5);
  EXPECT_EQ(jobs[2][4], 5);
  for (const put_record& put : io.puts) EXPECT_EQ(put.channel, 6);
}

TEST_F(ChatWorld, ThePeopleCleanupTickWakesThePeopleWindowOnceASecond) {
  place(2, at_metres(1, 1, 0, 0));
  std::vector<uint8_t> left(2);
  put_u16le(left.data(), 2);
  push_people_event(people_left, left);
  apply_people_events(25600);
  notes.clear();
  tick_people_window(50000);
  tick_people_window(50100);
  set_people_cleanup();
  tick_people_window(50500);
  tick_people_window(51000);
  // The two notices fit the ticks at 50000 and 51000. Those at 50100 and 50500 fall within the
  // same second, even though a cleanup was asked for in between.
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{5, 200}, {5, 200}}));
}

}  // namespace
}  // namespace tavrin
