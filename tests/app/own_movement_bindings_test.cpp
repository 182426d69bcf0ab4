// The own avatar's movement step as the program binds it: the client
// core's own position handed over to the movement state, and every input
// of the step read from the client core's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "app/own_avatar_sync_bindings.h"
#include "client/core/area_info_table.h"
#include "client/core/channel2_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_window_event.h"
#include "client/core/frame_driver.h"
#include "client/core/movement_keys.h"
#include "client/core/my_domains.h"
#include "client/core/own_moves.h"
#include "client/core/own_position.h"
#include "client/core/own_situation.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "protocol/jobs_avatars.h"
#include "scene/collision/collision_areas.h"
#include "scene/movement/move_own_avatar.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "scene/timed_entries.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// A key word carries the press by itself; or-ing key_release into the same word makes it the
// release, so letting go of the Up key sends 0x80026 | 0x100000 = 0x180026.
constexpr uint32_t key_up = 0x80026, key_enter = 0x8000D, key_release = 0x100000;
// EVENT_TYPE_PUSH_AVATAR: the pusher's signature at 4, the vector at 20, the
// limit flag at 32.
constexpr size_t push_size = 33, push_vector = 20, push_flag = 32;

// The fields not given here keep the record's own defaults.
own_position_record record_at(float x, float y, float z, uint8_t area_x, uint8_t area_z) {
  own_position_record r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.area_x = area_x;
  r.area_z = area_z;
  return r;
}

// The hooks and the records behind them are process-wide, not members of the fixture. SetUp binds
// the program's real bindings for a full client, and the tests then call through movement_hooks()
// and the client core's functions. TearDown empties the hooks and resets the records, so that a
// test doesn't start from the place, keys or areas of the one before.
class OwnMovementBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_role_ = process_role;
    process_role = role_full_client;
    // The own avatar's timed entry is found under this session number, so the walking test looks
    // up entry 5.
    own_session_id = 5;
    bind_own_avatar_sync();
  }
  void TearDown() override {
    set_own_position_hooks({});
    set_own_movement_hooks({});
    set_client_movement_step_hooks({});
    set_own_avatar_sync_hooks({});
    set_timed_entry_hooks({});
    reset_own_movement();
    reset_timed_entry_table();
    reset_channel0_state();
    // Needed because a test may end with keys still down: the input test presses Up and Enter and
    // doesn't release them.
    reset_movement_keys();
    set_my_domains(std::nullopt);
    clear_area_short_info();
    while (collision_areas().used() > 0) collision_areas().remove(0);
    {
      // own_situation() gives a reference to the shared record, so the write happens under its
      // lock; the block lets the lock go before the remaining resets.
      std::lock_guard<std::mutex> hold(own_move_lock());
      own_situation() = own_situation_record{};
    }
    raw_motion_x = 0;
    own_session_id = 0;
    set_frame_tick(0);
    process_role = saved_role_;
  }

  // The areas around area (0, 0) walkable: ready for collision, public land.
  static void make_home_walkable() {
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        // The area's number has x in the low byte and y in the high byte, and both wrap at 8 bits.
        // The neighbour (-1, -1) becomes 0xFFFF and (1, -1) becomes 0xFF01, so the 3x3 block goes
        // across the edge of the numbering.
        const uint16_t area = uint16_t(uint8_t(x) | (uint8_t(y) << 8));
        collision_area& added = collision_areas().add(area);
        // Nothing loads areas in this test, so the two marks that admit a walk are set by hand.
        added.complete = 1;
        added.ready = 1;
        const uint8_t info[9] = {};
        add_area_short_info(area, info);
      }
  }

  // One frame at `tick` of the three bound movement steps.
  static void frame_at(uint32_t tick) {
    // The tick is set before the steps run, so that both work at the same time; the timed entries
    // are updated before the avatar moves.
    set_frame_tick(tick);
    run_update_timed_entries(tick);
    run_move_own_avatar();
  }

  uint8_t saved_role_ = 0;
};

TEST_F(OwnMovementBindings, TheLoginReplysObserverFlagMakesTheSessionPassive) {
  // The login state isn't among the things TearDown resets, so the test clears the flags itself,
  // here and at its end.
  login_state().admin_token_flags = {};
  EXPECT_FALSE(own_session_passive());
  login_state().admin_token_flags[3] = 1;
  EXPECT_TRUE(own_session_passive());
  login_state().admin_token_flags[2] = 1;
  login_state().admin_token_flags[3] = 0;
  EXPECT_FALSE(own_session_passive()) << "only the observer flag counts";
  login_state().admin_token_flags = {};
}

TEST_F(OwnMovementBindings, TheClientCorePositionIsTheMovementsPlace) {
  // There are two ways to set the place. place_own_avatar publishes it at once, for current and
  // target alike, while set_own_position only leaves a request that the next movement step carries
  // out.
  place_own_avatar(record_at(1000, 500, 2000, 3, 4));
  own_position_state read = copy_own_position();
  EXPECT_EQ(read.current.x, 1000.0f) << "published at once";
  EXPECT_EQ(read.current.area_z, 4);
  EXPECT_EQ(read.target.x, read.current.x);
  EXPECT_EQ(own_avatar_position_record().z, 2000.0f) << "the client core's stand-in reads the same place";

  frame_at(100);
  EXPECT_EQ(own_movement().place.position.x, 1000.0f) << "the step took the login's place";
  EXPECT_EQ(own_movement().place.area_y, 4);

  // The server's teleport is a request the next step carries out.
  ASSERT_TRUE(set_own_position(record_at(7000, 0, 8000, 9, 9)));
  EXPECT_EQ(copy_own_position().current.x, 1000.0f) << "not before the step";
  frame_at(105);
  read = copy_own_position();
  EXPECT_EQ(read.current.x, 7000.0f);
  EXPECT_EQ(read.current.area_x, 9);

  // A non-finite teleport is refused before it reaches the step.
  own_position_record lost = record_at(NAN, 0, 0, 0, 0);
  // The refusal shows in the return value alone, with no frame run in between.
  EXPECT_FALSE(set_own_position(lost));

  reset_own_position();
  read = copy_own_position();
  // Half of 65536, the length of an area's side, so a reset puts the avatar in the middle of area
  // (0, 0).
  EXPECT_EQ(read.current.x, 32768.0f);
  EXPECT_EQ(read.current.z, 32768.0f);
  EXPECT_EQ(read.current.area_x, 0);
}

TEST_F(OwnMovementBindings, TheKeysAndTheMouseAreTheStepsInput) {
  send_control_keys(key_up);
  send_control_keys(key_enter);
  raw_motion_x = 40;
  request_camera_realign();
  // Taking the input uses up the mouse motion and the realign request. A second take in the same
  // frame would find them at 0, so the step has to keep what it got.
  const movement_input input = movement_hooks().take_input();
  EXPECT_EQ(input.forward, 1);
  EXPECT_EQ(input.jump, 1) << "the fire key jumps";
  EXPECT_EQ(input.mouse_turn, 40);
  EXPECT_EQ(input.mouse_sensitivity, 1000);
  EXPECT_EQ(input.align_heading, 1);
  EXPECT_EQ(input.direction_code, copy_movement_state().movement_code);
  const movement_input again = movement_hooks().take_input();
  EXPECT_EQ(again.mouse_turn, 0) << "the accumulator is taken";
  EXPECT_EQ(again.align_heading, 0);
  EXPECT_EQ(raw_motion_x.load(), 0);
}

TEST_F(OwnMovementBindings, TheAvatarWalksWithTheUpKeyAndOnlyWhereTheAreasAreReady) {
  place_own_avatar(record_at(32768, 900, 32768, 0, 0));
  frame_at(1000);
  send_control_keys(key_up);
  // Ten frames of 20 ticks with the key held. The later loop runs ten more with the key untouched,
  // so the areas made ready in between are the only change that can let the avatar move.
  for (uint32_t t = 1020; t <= 1200; t += 20) frame_at(t);
  EXPECT_EQ(own_movement().place.position.z, 32768.0f) << "no area is ready: every move is refused";

  make_home_walkable();
  for (uint32_t t = 1220; t <= 1400; t += 20) frame_at(t);
  const float walked = own_movement().place.position.z - 32768.0f;
  EXPECT_GT(walked, 100.0f) << "forward is north in the avatar's frame";
  // The step publishes the place it reached, so readers of the own position see the same value
  // without conversion.
  EXPECT_EQ(copy_own_position().current.z, own_movement().place.position.z);
  const std::optional<timed_entry> own = find_timed_entry(5);
  ASSERT_TRUE(own.has_value()) << "the admission keeps the own entry";
  EXPECT_TRUE(own->collider_present);

  send_control_keys(key_up | key_release);
  EXPECT_EQ(movement_hooks().take_input().forward, 0);
}

TEST_F(OwnMovementBindings, TheBlockingsListGivesTheOptionsAndTheBoxes) {
  my_domain_list list;
  list.count = 2;
  // The list is raw bytes, blockings_entry::size for one entry; bytes not written below stay 0.
  list.entries.resize(2 * blockings_entry::size);
  const float boxes[2][6] = {{-1, -2, -3, 1, 2, 3}, {0, 0, 0, 10, 20, 30}};
  const uint32_t ids[2] = {71, 72}, options[2] = {1, 0x20};
  for (int i = 0; i < 2; ++i) {
    uint8_t* e = list.entries.data() + i * blockings_entry::size;
    put_u32le(e + blockings_entry::object_id, ids[i]);
    put_u32le(e + blockings_entry::flags, options[i]);
    // Six floats lie 4 bytes apart, the three minimums and then the three maximums. boxes[1][4] =
    // 20 at offset 16 is therefore read back as box_max[1].
    for (int k = 0; k < 6; ++k) put_f32le(e + blockings_entry::rest + 4 * k, boxes[i][k]);
  }
  set_my_domains(list);

  // The restrictions hold the options of the whole list or-ed together: 1 | 0x20 = 0x21.
  EXPECT_EQ(movement_hooks().restrictions().blocking_options, 0x21u);
  blocking_entry copied[8];
  ASSERT_EQ(movement_hooks().copy_blockings(copied, 8), 2u);
  EXPECT_EQ(copied[1].object_id, 72u);
  EXPECT_EQ(copied[1].options, 0x20u);
  EXPECT_EQ(copied[0].box_min[2], -3.0f);
  EXPECT_EQ(copied[1].box_max[1], 20.0f);
  EXPECT_EQ(movement_hooks().copy_blockings(copied, 1), 1u) << "never more than asked";

  // Clearing goes by object id and zeroes that entry's options but keeps the entry. The union
  // falls from 0x21 to 1 while the copy still gives two boxes.
  movement_hooks().clear_blocking_options(72);
  EXPECT_EQ(movement_hooks().restrictions().blocking_options, 1u);
  ASSERT_EQ(movement_hooks().copy_blockings(copied, 8), 2u);
  EXPECT_EQ(copied[1].options, 0u);
}

TEST_F(OwnMovementBindings, TheWornLimitCapsOnlyWithItsFlag) {
  // Bit 0x100 lets the speed through. With 0x1100 the limit of 2.0 arrives; with 0x1000 alone the
  // same 2.0 reads as 0.
  set_worn_movement_limit(0x100 | 0x1000, 2.0f);
  movement_restrictions limits = movement_hooks().restrictions();
  EXPECT_EQ(limits.worn_options, 0x1100u);
  EXPECT_EQ(limits.walking_speed, 2.0f);
  set_worn_movement_limit(0x1000, 2.0f);
  EXPECT_EQ(movement_hooks().restrictions().walking_speed, 0.0f);
}

TEST_F(OwnMovementBindings, PushesAreTakenWithTheirLimitFlagAndTheVehiclesImpulseStays) {
  std::vector<uint8_t> push(push_size, 0);
  put_u32le(push.data(), EVENT_TYPE_PUSH_AVATAR);
  put_f32le(push.data() + push_vector, 100.0f);
  put_f32le(push.data() + push_vector + 8, -50.0f);
  push[push_flag] = 0;
  treat_event_push_avatar(0, 0, push.data(), uint32_t(push.size()));
  // Peeking leaves the pushes in place, which gives a copy to compare with after the takes.
  const own_push_state before = peek_own_pushes();

  const impulse_take taken = movement_hooks().take_impulse();
  EXPECT_EQ(taken.vector.x, 100.0f);
  EXPECT_EQ(taken.vector.z, -50.0f);
  EXPECT_EQ(taken.limit, 0);
  const impulse_take next = movement_hooks().take_impulse();
  EXPECT_EQ(next.vector.x, 0.0f);
  EXPECT_EQ(next.limit, 1) << "the take sets the flag back to 1";
  // A take empties the push vector and resets the limit flag, but the separate impulse field must
  // come through both takes byte for byte.
  EXPECT_EQ(std::memcmp(peek_own_pushes().impulse, before.impulse, sizeof before.impulse), 0);

  // The same push is queued again, so that the zero read below can only come from the placement.
  treat_event_push_avatar(0, 0, push.data(), uint32_t(push.size()));
  place_own_avatar(record_at(1, 2, 3, 0, 0));
  EXPECT_EQ(movement_hooks().take_impulse().vector.x, 0.0f) << "the server's placement clears the pushes";
}

TEST_F(OwnMovementBindings, TheSeatStateIsTheChannelTwoRecordAndStandingUpClearsIt) {
  std::vector<uint8_t> sit(34, 0);
  put_u32le(sit.data(), EVENT_TYPE_SIT);
  put_u32le(sit.data() + 4, 4242);
  put_u16le(sit.data() + 8, 1);
  // The event handler fills the own situation record, and the seated hook reads its seat number
  // from there. Standing up through the hook clears that same record, as the last check shows.
  treat_event_sit(2, 0, sit.data(), uint32_t(sit.size()));
  uint32_t seat = 0;
  ASSERT_TRUE(movement_hooks().seated(seat));
  EXPECT_EQ(seat, 4242u);
  movement_hooks().stand_up();
  EXPECT_FALSE(movement_hooks().seated(seat));
  EXPECT_FALSE(copy_own_situation().seated);
}

TEST_F(OwnMovementBindings, TheFrameStepIsTheMovementStepInBothEditions) {
  // The addresses are compared, so the step must be bound directly and not through a wrapper.
  EXPECT_EQ(client_movement_steps().move_own_avatar, &move_own_avatar);
  EXPECT_TRUE(movement_hooks().full_client());
  EXPECT_EQ(movement_hooks().own_session(), 5);
  // The role changes after the binding was made, so full_client() has to read it at the call; a
  // value kept from bind time would still say true.
  process_role = role_chat;
  EXPECT_FALSE(movement_hooks().full_client());
  EXPECT_EQ(client_movement_steps().move_own_avatar, &move_own_avatar);
}

}  // namespace
}  // namespace tavrin
