// The HUD bound to the avatar drawing records: only the own avatar's parts
// on screen joints are drawn, with its list index, session and slot in the
// kind-5 pick entry; the own avatar's screen parts turn the step on.
#include "app/hud_bindings.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/passes/pick_lists.h"
#include "tests/app/avatar_fixture.h"

namespace tavrin::test {
namespace {

// Replaces the pass calls with lambdas that keep one draw_call per draw in a process-wide list, so
// the drawn parts can be read without a GPU. The tests fill the worn slots of the shared fixture
// avatars, call run_hud_step, then compare the list and hud_drawn and resolve the pick id back
// into its entry. The last test calls hud_slot_of directly. SetUp empties the list and the
// counters, so results belong to the running test.
struct draw_call {
  gpu_handle vertices;
  int32_t vertex_count;
  uint32_t pick_id;
};
std::vector<draw_call> draws;

void record_calls() {
  draws.clear();
  pass_calls c{};
  // The state setters do nothing but are still filled in, so that a step which sets light, fog or
  // material before its draw has something to call.
  c.set_ambient_light = [](const vec3&) {};
  c.set_sun_light = [](const vec3&, const vec3&) {};
  c.set_fog = [](float, float, const vec3&, float) {};
  c.set_lights = [](int32_t, const shader_light*) {};
  c.set_material = [](const material_record&) {};
  c.set_world_matrix = [](const float*) {};
  c.set_texture_animation = [](bool, float, float) {};
  c.set_uv_transform = [](const float*) {};
  c.draw = [](gpu_handle v, int32_t, int32_t count, const texture_set&, uint32_t id) {
    draws.push_back({v, count, id});
  };
  set_pass_calls(c);
}

class HudBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    record_calls();
    reset_pick_lists();
    render_frame_list_rotate();
    bind_fixture_avatars();
    bind_hud_attachments();
    hud_present = 0;
    hud_drawn = 0;
  }
  void TearDown() override {
    set_hud_source({});
    unbind_fixture_avatars();
    set_pass_calls({});
    reset_pick_lists();
  }
};

TEST_F(HudBindings, TheOwnAvatarsScreenPartsAreDrawnWithAKind5Pick) {
  fixture_avatars& f = avatars_fixture();
  // Joint 160 lies on the screen too, so this part is left out for its owner and not for its
  // joint.
  f.other.worn[0].present = true;
  f.other.worn[0].parts = {fixture_worn_part(160, 11)};  // another user's HUD is never drawn here
  f.own.worn[2].present = true;
  f.own.worn[2].parts = {fixture_worn_part(5, 12), fixture_worn_part(161, 13)};

  run_hud_step();
  EXPECT_EQ(hud_drawn.load(), 1);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vertices, 13u);
  EXPECT_EQ(draws[0].vertex_count, 6);
  pick_entry entry;
  ASSERT_TRUE(resolve_pick_id(draws[0].pick_id, entry));
  EXPECT_EQ(entry.bytes[0], pick_worn_on_screen);
  // The index counts all parts of the worn object: the undrawn one on joint 5 is 0, the one on
  // joint 161 is 1.
  EXPECT_EQ(entry.bytes[1], 1) << "part index";
  // Two-byte fields have the low byte first: bytes 1 and 0 give 1 | 0 << 8 = 1.
  EXPECT_EQ(entry.bytes[2] | entry.bytes[3] << 8, 1) << "list index of the own avatar";
  EXPECT_EQ(entry.bytes[4] | entry.bytes[5] << 8, fixture_own_session);
  EXPECT_EQ(entry.bytes[6] | entry.bytes[7] << 8, 2) << "worn slot";
}

TEST_F(HudBindings, WithoutScreenPartsTheStepDrawsNothing) {
  fixture_avatars& f = avatars_fixture();
  f.own.worn[0].present = true;
  f.own.worn[0].parts = {fixture_worn_part(20, 12)};
  run_hud_step();
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(hud_drawn.load(), 0);

  f.own.worn[0].parts[0].enabled = false;
  // Moved to a screen joint, so that the answer hangs on the enabled flag alone.
  f.own.worn[0].parts[0].joint = 159;
  EXPECT_FALSE(wears_screen_parts(f.own)) << "a disabled part does not count";
}

TEST_F(HudBindings, AWornObjectBecomesOneHudGroupWithTheRecordsTexturesAndAlpha) {
  worn_object_record worn;
  worn.present = true;
  worn.parts = {fixture_worn_part(159, 9)};
  worn.parts[0].group_alpha = 0.5f;
  worn.parts[0].flags = 0x100;
  worn.parts[0].textures.base = 44;
  hud_worn_slot slot;
  hud_slot_of(worn, slot);
  ASSERT_EQ(slot.parts.size(), 1u);
  const hud_part& part = slot.parts[0];
  EXPECT_EQ(part.joint, 159u);
  EXPECT_EQ(part.part_flags, 0x100u);
  ASSERT_EQ(part.groups.size(), 1u);
  EXPECT_EQ(part.groups[0].vertex_count, 6);
  EXPECT_FLOAT_EQ(part.groups[0].alpha, 0.5f);
  EXPECT_EQ(part.groups[0].textures.base, 44u);
  worn.present = false;
  // The slot still holds the part from the first call, so this also shows that old parts are
  // cleared.
  hud_slot_of(worn, slot);
  EXPECT_TRUE(slot.parts.empty()) << "an empty slot";
}

}  // namespace
}  // namespace tavrin::test
