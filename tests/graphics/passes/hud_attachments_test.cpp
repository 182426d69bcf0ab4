/*
 * Checks how screen-attached parts are placed and when the HUD step draws them. The placement test
 * works on a plain matrix, while the fixture replaces the graphics calls with stubs that only
 * count draws and offers one avatar whose worn slots the tests fill. A test puts parts into those
 * slots, sets hud_present, runs the step, and then reads the draw count and hud_drawn.
 */
#include "graphics/passes/hud_attachments.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The elements run from 1 to 16, none zero and no two alike, so a scaled or misplaced element
// shows up.
mat4 filled() {
  mat4 p;
  for (int i = 0; i < 16; ++i) p.m[i] = float(i + 1);
  return p;
}

TEST(hud_placement, TheAspectStretchesTheAxesOfJoints159And160Only) {
  const float aspect = 1600.0f / 900.0f;
  struct case_row {
    uint32_t joint;
    bool x_axis, y_axis;
  };
  // Joint 159 stretches only the x element of each row, 160 stretches x and y, and 161 neither.
  // The aspect is about 1.778, so for joint 159 element 0 goes from 1 to 1.778 while element 1
  // stays 2.
  const case_row rows[] = {{159, true, false}, {160, true, true}, {161, false, false}};
  for (const case_row& row : rows) {
    mat4 p = filled();
    scale_hud_placement(p, row.joint, aspect);
    const mat4 before = filled();
    for (int r = 0; r < 3; ++r) {
      EXPECT_FLOAT_EQ(p.m[r * 4 + 0], before.m[r * 4 + 0] * (row.x_axis ? aspect : 1.0f)) << row.joint;
      EXPECT_FLOAT_EQ(p.m[r * 4 + 1], before.m[r * 4 + 1] * (row.y_axis ? aspect : 1.0f)) << row.joint;
      EXPECT_FLOAT_EQ(p.m[r * 4 + 2], before.m[r * 4 + 2]);
    }
    EXPECT_FLOAT_EQ(p.m[12], before.m[12] * aspect) << "every screen part moves with the width";
    EXPECT_FLOAT_EQ(p.m[13], before.m[13]);
  }
}

int32_t draws = 0;
hud_worn_slot worn[worn_slot_count];

class hud_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    draws = 0;
    // The slots are global and would otherwise carry parts over from the previous test or row.
    for (hud_worn_slot& slot : worn) slot.parts.clear();
    pass_calls c{};
    c.set_ambient_light = [](const vec3&) {};
    c.set_sun_light = [](const vec3&, const vec3&) {};
    c.set_fog = [](float, float, const vec3&, float) {};
    c.set_lights = [](int32_t, const shader_light*) {};
    c.set_material = [](const material_record&) {};
    c.set_world_matrix = [](const float*) {};
    c.set_texture_animation = [](bool, float, float) {};
    c.set_uv_transform = [](const float*) {};
    c.draw = [](gpu_handle, int32_t, int32_t, const texture_set&, uint32_t) { ++draws; };
    set_pass_calls(c);
    hud_source s;
    s.own_avatar = [](hud_avatar& avatar) {
      avatar.session = 3;
      avatar.slots = worn;
      return true;
    };
    s.window_aspect = [] { return 1.0f; };
    set_hud_source(s);
    hud_present = 0;
    hud_drawn = 0;
  }
  void TearDown() override {
    set_hud_source(hud_source{});
    set_pass_calls(front_end_pass_calls());
    hud_present = 0;
    hud_drawn = 0;
  }
};

hud_part screen_part(uint32_t colour, float group_alpha) {
  hud_part part;
  part.enabled = 1;
  part.joint = 160;
  mat4_identity(part.placement);
  part.colour = colour;
  part.part_flags = part_not_pickable_flag;
  part.vertices = 9;
  hud_group group;
  group.vertex_count = 6;
  group.alpha = group_alpha;
  part.groups.push_back(group);
  return part;
}

TEST_F(hud_fixture, InvisiblePartsDrawNothingButKeepTheHudRunning) {
  struct case_row {
    uint32_t colour;
    float alpha;
    int32_t draws;
  };
  // The first row is the visible control. The second has a zero top byte in the part's colour, the
  // third a group alpha of 0; either one is enough to suppress the draw.
  const case_row rows[] = {{0xFFFFFFFF, 1.0f, 1}, {0x00FFFFFF, 1.0f, 0}, {0xFFFFFFFF, 0.0f, 0}};
  for (const case_row& row : rows) {
    // Clears the draw count and the worn part of the previous row, as the loop runs inside a
    // single test.
    SetUp();
    worn[4].parts.push_back(screen_part(row.colour, row.alpha));
    hud_present = 1;
    run_hud_step();
    EXPECT_EQ(draws, row.draws) << std::hex << row.colour << " " << row.alpha;
    EXPECT_EQ(hud_drawn.load(), 1) << "a screen part was met";
  }
}

TEST_F(hud_fixture, TheHudStopsOnceNoScreenPartIsWorn) {
  hud_part body_part = screen_part(0xFFFFFFFF, 1.0f);
  // Joint 12 is not a screen joint, so this part is worn but does not count for the HUD, although
  // it is otherwise visible.
  body_part.joint = 12;
  worn[0].parts.push_back(body_part);
  hud_present = 1;
  run_hud_step();
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(hud_drawn.load(), 0);
  // This second step runs without hud_present being set again.
  run_hud_step();
  EXPECT_EQ(hud_drawn.load(), 0) << "not drawn while nobody sets the flag";
}

}  // namespace
}  // namespace tavrin
