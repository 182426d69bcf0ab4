// The avatar drawing with a recording front end: the drawing order and pick
// ids, the view box, the worn objects, the webcam reception and the speaking
// marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pick_lists.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

struct fake_avatars {
  avatar_frame frame;
  std::vector<avatar_record> records;
  struct view_call {
    int32_t session, scale, quality;
  };
  std::vector<view_call> views;
};
// The avatar source's lambdas capture nothing and reach this object by name, so it lives at
// namespace scope. SetUp replaces it whole, so no records or view calls carry over between tests.
fake_avatars fake;

mat4 identity() {
  mat4 m;
  mat4_identity(m);
  return m;
}

// Every body slot gets its own numbers: slot i has count 30 + i and handles 100 + i and 200 + i. A
// recorded draw can thus be traced back to its slot, for instance count 33 to slot 3.
avatar_record standing_avatar(uint16_t session, gpu_handle bones) {
  avatar_record a;
  a.session = session;
  a.bones = bones;
  a.world = identity();
  for (int32_t i = 0; i < avatar_body_slots; ++i) a.body[size_t(i)] = {true, 30 + i, gpu_handle(100 + i), gpu_handle(200 + i)};
  return a;
}

// SetUp clears the recording before installing the calls that write to it, and TearDown puts the
// front end's own calls back so that later tests don't record. SetUp may also be called again
// inside a test to start from a fresh state.
struct avatar_fixture : ::testing::Test {
  void SetUp() override {
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    reset_pick_lists();
    render_frame_list_rotate();
    reset_avatar_pass();
    fake = fake_avatars{};
    main_pass_flag = 1;
    avatar_source s;
    s.frame = [] () -> avatar_frame& { return fake.frame; };
    s.set_webcam_view = [](int32_t session, int32_t scale, int32_t quality) {
      fake.views.push_back({session, scale, quality});
    };
    set_avatar_source(s);
  }
  void TearDown() override {
    set_avatar_source({});
    reset_avatar_pass();
    reset_pick_lists();
    main_pass_flag = 0;
    set_pass_calls(front_end_pass_calls());
  }

  // The frame holds pointers into fake.records, so call this once the vector has its final size:
  // adding or replacing records afterwards can leave the pointers dangling. Changing fields of a
  // listed record is still seen by the pass.
  void list_all() {
    fake.frame.list.clear();
    for (avatar_record& a : fake.records) fake.frame.list.push_back(&a);
  }
  // The bone buffers of the body draws, in order.
  std::vector<gpu_handle> body_draw_bones() const {
    std::vector<gpu_handle> out;
    // Consecutive draws with the same bones fold into one entry, so an avatar's thirteen body
    // parts give one handle. An avatar drawn in two separate runs would appear twice.
    for (const auto& d : rec().draws)
      if (d.kind == "draw_skinned_indexed" && (out.empty() || out.back() != d.bones)) out.push_back(d.bones);
    return out;
  }
};

TEST_F(avatar_fixture, draws_thirteen_skinned_body_parts_with_a_kind_4_pick_entry) {
  fake.records = {standing_avatar(7, 1000)};
  list_all();
  draw_avatars();
  ASSERT_EQ(rec().draws.size(), 13u);
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(rec().draws[i].kind, "draw_skinned_indexed");
    EXPECT_EQ(rec().draws[i].bones, 1000u);
    EXPECT_EQ(rec().draws[i].count, int32_t(30 + i));
  }
  pick_entry e;
  ASSERT_TRUE(resolve_pick_id(rec().draws[0].pick_id, e));
  EXPECT_EQ(e.bytes[0], pick_avatar);
  // The session is stored low byte first: 7 is byte 4 = 7 and byte 5 = 0.
  EXPECT_EQ(e.bytes[4] | (e.bytes[5] << 8), 7);
  EXPECT_EQ(e.bytes[6] | (e.bytes[7] << 8), 0xFFFF);
  // The argument is not the session, which is 7 here.
  EXPECT_TRUE(avatar_visible(0));
}

TEST_F(avatar_fixture, mouse_look_draws_the_own_avatar_last_unpickable_and_restores_the_order) {
  fake.records = {standing_avatar(1, 1001), standing_avatar(2, 1002), standing_avatar(3, 1003)};
  fake.records[0].own = true;
  list_all();
  fake.frame.mouse_look = true;
  draw_avatars();
  // The own avatar is listed first and must come out last. Exchanging first and last gives this
  // order; shifting the others forward would give 1002, 1003, 1001.
  EXPECT_EQ(body_draw_bones(), (std::vector<gpu_handle>{1003, 1002, 1001}));
  EXPECT_EQ(rec().draws.back().pick_id, no_pick_id);
  EXPECT_EQ(fake.frame.list[0], &fake.records[0]);
  EXPECT_EQ(fake.frame.list[2], &fake.records[2]);
}

TEST_F(avatar_fixture, skips_blocked_boneless_outside_and_invisible_own_avatars) {
  struct row {
    const char* name;
    void (*change)(avatar_record&);
    bool ray_traced, drawn;
  };
  const row rows[] = {
      {"blocked", [](avatar_record& a) { a.blocked = true; }, false, false},
      {"no bone buffer", [](avatar_record& a) { a.bones = 0; }, false, false},
      {"own and invisible", [](avatar_record& a) { a.own = a.own_invisible = true; }, false, false},
      {"outside, raster", [](avatar_record&) { rec().box_in_view = false; }, false, false},
      {"outside, ray traced", [](avatar_record&) { rec().box_in_view = false; }, true, true},
  };
  for (const row& r : rows) {
    // Each row needs a fresh state, as some rows change the recording's box_in_view and all of
    // them look at the draws. The row's change must follow this call, or it would be wiped.
    SetUp();
    fake.records = {standing_avatar(5, 1005)};
    r.change(fake.records[0]);
    fake.frame.ray_traced = r.ray_traced;
    list_all();
    draw_avatars();
    EXPECT_EQ(!rec().draws.empty(), r.drawn) << r.name;
  }
  // SetUp cleared the flags of the earlier rows, so this looks at the last row only, the
  // ray-traced one.
  EXPECT_EQ(rec().render_flags.front(), 4u);
}

TEST_F(avatar_fixture, worn_parts_on_screen_joints_are_not_drawn_here) {
  fake.records = {standing_avatar(9, 1009)};
  // Without body parts, every recorded draw comes from the worn object.
  for (avatar_body_slot& s : fake.records[0].body) s.present = false;
  worn_object_record& worn = fake.records[0].worn[3];
  worn.present = true;
  // Joints 0 and 158 are drawn, 159, 160 and 255 are not. The vertices handle carries the joint,
  // so 158 shows up as 458.
  for (uint8_t joint : {uint8_t(0), uint8_t(158), uint8_t(159), uint8_t(160), uint8_t(255)}) {
    worn_part_record p;
    p.placement = identity();
    p.joint = joint;
    p.vertices = 300 + joint;
    p.vertex_count = 6;
    worn.parts.push_back(p);
  }
  // A copy of the joint 0 part, which is drawn, so only its zero alpha can keep it out. A third
  // draw would mean that alpha was ignored.
  worn.parts.push_back(worn.parts[0]);
  worn.parts.back().colour = 0x00FFFFFF;  // alpha 0
  list_all();
  draw_avatars();
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_EQ(rec().draws[0].vertices, 300u);
  EXPECT_EQ(rec().draws[1].vertices, 458u);
}

TEST_F(avatar_fixture, webcam_reception_is_set_even_when_the_picture_is_too_old) {
  fake.records = {standing_avatar(1, 1001), standing_avatar(2, 1002)};
  for (avatar_record& a : fake.records) {
    a.has_webcam = true;
    a.webcam_texture = 77;
    a.viewer_session = a.session + 40;
    // The height offset must cancel out: measured straight from this vector the distance would be
    // about 1030 cm, and the quality 28 instead of 29.
    a.offset_from_camera = {0, -2490, 10000};  // 10 m from the camera at the webcam's height
  }
  fake.records[0].webcam_age = 2001;
  fake.records[1].blocked = true;
  fake.frame.webcams_shown = true;
  rec().pixel_factor = 100;
  list_all();
  draw_avatars();
  ASSERT_EQ(fake.views.size(), 2u);
  EXPECT_EQ(fake.views[0].session, 41);
  EXPECT_EQ(fake.views[0].scale, 1);
  EXPECT_EQ(fake.views[0].quality, 79 - 1000 * 5 / 100);  // 1000 cm
  EXPECT_EQ(fake.views[1].session, 42);  // not drawn: scale 1, quality 0
  EXPECT_EQ(fake.views[1].scale, 1);
  EXPECT_EQ(fake.views[1].quality, 0);
  // Texture 77 must not be drawn for either avatar, although both got a view call above.
  for (const auto& d : rec().draws) EXPECT_NE(d.textures.base, 77u);
}

TEST(webcam_view, follows_the_size_on_screen) {
  // Distances in whole centimetres: the quality falls by 5 a metre and
  // stays at 0 beyond 15.8 m.
  struct row {
    int32_t distance_cm;
    float pixel_factor;
    int32_t scale, quality;
  };
  // At 1024 cm the factors give ratios of 10, 20 and 40, and 40961 lies just above 40, where the
  // scale goes from 4 to 8. Scales above 1 have quality 80. At scale 1 the division truncates:
  // 1579 * 5 / 100 is 78, leaving 1, while 1580 gives 79, leaving 0. INT32_MAX * 5 doesn't fit in
  // 32 bits, yet the quality must still be 0.
  const row rows[] = {{1024, 10240, 1, 28}, {1024, 20480, 2, 80}, {1024, 40960, 4, 80}, {1024, 40961, 8, 80},
                      {1580, 1000, 1, 0},   {1579, 1000, 1, 1},   {5000, 1000, 1, 0},   {INT32_MAX, 1000, 1, 0}};
  for (const row& r : rows) {
    const webcam_view v = webcam_view_for(r.distance_cm, r.pixel_factor);
    EXPECT_EQ(v.scale, r.scale) << r.distance_cm << " " << r.pixel_factor;
    EXPECT_EQ(v.quality, r.quality) << r.distance_cm << " " << r.pixel_factor;
  }
  // World positions measure whole centimetres: 1234 mm is 123.
  EXPECT_EQ(whole_centimetres(1234.0f), 123);
  // The fraction is cut off: 0.99 cm gives 0, where rounding would give 1.
  EXPECT_EQ(whole_centimetres(9.9f), 0);
}

TEST_F(avatar_fixture, speaking_marker_over_an_avatar_that_spoke_lately) {
  fake.records = {standing_avatar(1, 1001), standing_avatar(2, 1002)};
  fake.records[0].has_spoken = true;
  fake.records[0].last_speaking_ms = 1000;
  fake.records[0].voice_level = 16383;
  fake.records[1].has_spoken = true;
  fake.records[1].last_speaking_ms = 600;
  // The first avatar spoke 300 ms ago and gets a marker; the second spoke 700 ms ago and gets
  // none.
  fake.frame.now_ms = 1000 + 300;
  list_all();
  draw_avatars();
  const auto& last = rec().draws.back();
  EXPECT_EQ(last.kind, "draw");
  EXPECT_EQ(last.pick_id, no_pick_id);
  EXPECT_EQ(last.count, 12);
  EXPECT_FLOAT_EQ(last.material.emissive[0], 0.0f);
  EXPECT_FLOAT_EQ(last.material.emissive[1], 0.8f);
  EXPECT_FLOAT_EQ(last.world.m[13], 2200.0f);
  // Two avatars of thirteen body parts each, then a single marker after them.
  EXPECT_EQ(rec().draws.size(), 26u + 1u);
}

TEST(speaking_marker, tint_saturates_at_eight_tenths) {
  const int32_t levels[] = {0, 8191, 13106, 13107, 16383, 40000};
  // Red is 0.8 less the scaled level, which is capped at 0.8. Level 13106 scales to about 0.79995
  // and leaves a trace of red, more than the tolerance below; 13107 is the first to pass 0.8 and
  // leaves none.
  const float reds[] = {0.8f, 0.8f - 8191 * 6.103701889514923e-05f, 0.8f - 13106 * 6.103701889514923e-05f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < std::size(levels); ++i) {
    const vec3 e = speaking_marker_emissive(levels[i]);
    EXPECT_NEAR(e.x, reds[i], 1e-6f) << levels[i];
    EXPECT_FLOAT_EQ(e.y, 0.8f);
  }
}

}  // namespace
}  // namespace tavrin
