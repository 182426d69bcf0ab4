/*
 * Runs the area objects step over a scripted world and checks what it draws, in which order and
 * place, and what it leaves in the pick, translucent, deferred, light and statistics records. The
 * fixture connects the step's sources to the global `w` and its drawing calls to a recorder; a
 * test fills `w`, draws frames in the main or shadow pass and reads the recorder back. The step
 * writes through pointers into `w`, so distances, bone handles and material blocks carry over from
 * frame to frame. A second front end turns each call into text, and digests of that text pin the
 * behaviour of two larger scenes. The last test checks the size rule by itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_objects.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/area_walk.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/object_gizmo.h"
#include "graphics/passes/object_parts.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/sky_passes.h"
#include "graphics/passes/translucent_list.h"
#include "graphics/passes/translucent_pass.h"
#include "graphics/passes/zone_state.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;
namespace at = part_material_at;

// Packs x into the low byte and y into the high byte: (10, 10) gives 10 + 256 * 10 = 2570. The
// masks wrap coordinates to a byte, so -1 becomes 255.
constexpr uint16_t area_key(int x, int y) { return uint16_t((x & 0xFF) + 256 * (y & 0xFF)); }
constexpr uint8_t no_land_type = 2;

// A part as the scene would hold it; the slot view points into it.
struct scripted_part {
  // For row vectors, with the translation in m[12], m[13] and m[14], in millimetres.
  mat4 placement;
  // The step writes the measured distance here through the slot view. A start of -1 lets a test
  // see that a measurement took place, since a measured distance is not negative.
  float camera_distance = -1;
  std::array<uint8_t, at::size> material{};
  // Zero until the step creates a buffer for a rigged part; it stores the handle here through the
  // slot view, and later frames find it again.
  gpu_handle bones = 0;
  bool has_mesh = true;
  gpu_handle vertices = 0;
  bool rigged = false;
  int32_t joints = 0;
  std::vector<group_view> groups;
};

// An object id of 0 marks an empty slot. Such slots arise when `put_slot` grows the vector to
// reach a higher number, and the reader reports them as holding no object.
struct scripted_slot {
  uint32_t object_id = 0;
  int8_t level = 0;
  uint8_t object_flags = 0;
  bool has_moving_record = false, has_vehicle_state = false;
  bool has_animations = false;
  std::vector<scripted_part> parts;
};

// The slot count in `view` has to match `slots`; `put_slot` keeps the two in step, so slots should
// be added through it.
struct scripted_area {
  area_view view;
  std::vector<scripted_slot> slots;
};

// The order of `areas` matters: the area index in pick entries is the position in this vector, not
// the key.
struct scripted_world {
  std::vector<scripted_area> areas;
  frame_inputs inputs;
  std::vector<part_light> lights;
  bool mouse_look = false;
};
// Global because the source callbacks that read it are plain functions and lambdas without
// captures. The fixture replaces it before each test.
scripted_world w;

// A box part 1 m across with one group of 36 vertices, white and opaque,
// standing at (x, y, z) of its area.
scripted_part box_part(float x, float y, float z, gpu_handle vertices) {
  scripted_part p;
  mat4_identity(p.placement);
  p.placement.m[12] = x;
  p.placement.m[13] = y;
  p.placement.m[14] = z;
  p.material[at::enabled] = 1;
  // The colour is stored little-endian with alpha in its top byte, so tests change `colour + 3` to
  // make a part translucent or invisible.
  put_u32le(&p.material[at::colour], 0xFFFFFFFFu);
  p.vertices = vertices;
  group_view g;
  g.vertex_count = 36;
  // Half the diagonal of a cube of 1000 mm: 500 * sqrt(3) = 866.
  g.radius = 866;
  for (int k = 0; k < 3; ++k) {
    g.bounds_min[k] = -500;
    g.bounds_max[k] = 500;
  }
  p.groups.push_back(g);
  return p;
}

// Replaces the whole flag word, so several flags have to be joined with | in one call; a second
// call drops the first one's flags.
void set_flags(scripted_part& p, uint16_t flags) { put_u16le(&p.material[at::flags], flags); }

// Answers false, with `out` untouched, for a number past the end, an empty slot or an object
// without parts. Otherwise the view points into `w` instead of holding copies, which is how the
// step's writes reach the scripted parts. Those pointers last only until the slot or part vectors
// change, so a scene must not be altered while a frame is drawn.
bool read_scripted_slot(int32_t area_index, int32_t number, slot_view& out) {
  scripted_area& area = w.areas[size_t(area_index)];
  if (size_t(number) >= area.slots.size()) return false;
  scripted_slot& s = area.slots[size_t(number)];
  if (s.object_id == 0 || s.parts.empty()) return false;
  out.object_id = s.object_id;
  out.level = s.level;
  out.object_flags = s.object_flags;
  out.has_animations = s.has_animations;
  out.has_moving_record = s.has_moving_record;
  out.has_vehicle_state = s.has_vehicle_state;
  // The caller may pass the same view for slot after slot; without clearing, parts and groups of
  // the previous object would be drawn again.
  out.parts.clear();
  out.groups.clear();
  for (scripted_part& p : s.parts) {
    part_view v;
    v.placement = &p.placement;
    v.camera_distance = &p.camera_distance;
    v.material = p.material.data();
    v.bones = &p.bones;
    v.has_mesh = p.has_mesh;
    v.vertices = p.vertices;
    v.rigged = p.rigged;
    v.joint_count = p.joints;
    // Taken before this part's groups are appended, so it is the index of its first one: parts
    // with 2, 0 and 1 groups start at 0, 2 and 2. A part without a mesh contributes none, even if
    // its script lists some.
    v.first_group = int32_t(out.groups.size());
    v.group_count = p.has_mesh ? int32_t(p.groups.size()) : 0;
    if (p.has_mesh) out.groups.insert(out.groups.end(), p.groups.begin(), p.groups.end());
    out.parts.push_back(v);
  }
  return true;
}

// Returns the area's key, whereas `read_scripted_slot` takes the index of the area. The outputs
// are left alone when no slot has the id, which is how an object that has left the world is
// reported.
bool find_scripted_object(uint32_t id, uint16_t& area, uint16_t& number) {
  for (const scripted_area& a : w.areas)
    for (size_t n = 0; n < a.slots.size(); ++n)
      if (a.slots[n].object_id == id) {
        area = a.view.area;
        number = uint16_t(n);
        return true;
      }
  return false;
}

// The step and its lists keep their state in globals shared by the whole process, so each test
// starts by resetting them and ends by detaching from `w`.
struct walk_fixture : ::testing::Test {
  void SetUp() override {
    // The world and the recorder are emptied first, so that nothing of the previous test is left
    // when the sources are connected to them.
    w = scripted_world{};
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    frame_input_sources inputs;
    inputs.read_inputs = [](frame_inputs& out) { out = w.inputs; };
    set_frame_input_sources(inputs);
    area_table_source table;
    table.read_areas = [](std::vector<area_view>& out) {
      out.clear();
      for (const scripted_area& a : w.areas) out.push_back(a.view);
    };
    table.current_area = [] { return area_key(10, 10); };
    set_area_table_source(table);
    area_object_source objects;
    objects.read_slot = read_scripted_slot;
    objects.find_object = find_scripted_object;
    objects.add_part_light = [](const part_light& l) { w.lights.push_back(l); };
    objects.mouse_look = [] { return w.mouse_look; };
    set_area_object_source(objects);
    // These lists and counters outlive a test. A pick entry, deferred part or zone bit left over
    // from the test before would show up in the next one's results.
    release_land();
    reset_pick_lists();
    render_frame_list_rotate();
    reset_draw_statistics();
    reset_translucent_list();
    empty_deferred_lists();
    camera_zone() = zone_state{};
    main_pass_flag = 1;
    // The counter selects which object numbers get their distance measured again, so a fixed start
    // makes that choice repeatable: the first frame runs with 1.
    area_objects().frame_counter = 0;
    // The camera stands in the middle of area (10, 10), 1.7 m up, at level 0.
    w.inputs.camera_position = {32768, 1700, 32768};
    w.inputs.camera_area[0] = 10;
    w.inputs.camera_area[1] = 10;
  }
  // Puts the real front end back and empties the sources, so that tests of other suites in the
  // same process don't reach this scripted world.
  void TearDown() override {
    release_land();
    set_pass_calls(front_end_pass_calls());
    set_frame_input_sources({});
    set_area_table_source({});
    set_area_object_source({});
  }

  // The reference points into a vector: adding another area can move the elements and leave it
  // dangling. Finish with one area before adding the next, or look it up again in `w.areas`.
  static scripted_area& add_area(int x, int y) {
    scripted_area a;
    a.view.area = area_key(x, y);
    a.view.area_type = no_land_type;
    w.areas.push_back(a);
    return w.areas.back();
  }
  // Grows the area up to `number`, leaving the slots between empty: number 3 in an area with one
  // slot makes 1 and 2 empty. A call that grows the vector can invalidate slot references taken
  // earlier, so fill a slot before asking for the next.
  static scripted_slot& put_slot(scripted_area& area, size_t number, uint32_t id) {
    if (area.slots.size() <= number) area.slots.resize(number + 1);
    area.view.slot_count = int32_t(area.slots.size());
    area.slots[number].object_id = id;
    return area.slots[number];
  }
  // One frame's area objects step in the main pass (or the shadow pass).
  static void draw_frame(bool main_pass = true) {
    main_pass_flag = main_pass ? 1 : 0;
    // The shadow pass leaves the translucent list as it is, so a test can draw the shadow first
    // and see that it added nothing, or find the main pass's records still there afterwards.
    if (main_pass) reset_translucent_list();
    draw_area_objects();
  }
  static std::vector<gpu_handle> drawn_buffers() {
    std::vector<gpu_handle> out;
    for (const auto& d : rec().draws) out.push_back(d.vertices);
    return out;
  }
};

// Slots 1 and 2 stay empty, so number 3 in the last pick entry shows that the entries hold the
// slot's number and not a running count of objects.
TEST_F(walk_fixture, PartsDrawInSlotOrderWithPickEntriesOfKindThree) {
  add_area(9, 10);  // empty: the drawn area is the table's second entry
  scripted_area& area = add_area(10, 10);
  scripted_slot& first = put_slot(area, 0, 501);
  first.parts = {box_part(30000, 0, 40000, 11), box_part(31000, 0, 40000, 12)};
  scripted_slot& other = put_slot(area, 3, 502);
  other.parts = {box_part(36000, 500, 40000, 13)};

  draw_frame();

  ASSERT_EQ(drawn_buffers(), (std::vector<gpu_handle>{11, 12, 13}));
  struct expected_pick {
    uint8_t part;
    uint16_t number;
  };
  const expected_pick picks[] = {{0, 0}, {1, 0}, {0, 3}};
  for (size_t i = 0; i < 3; ++i) {
    // An entry is laid out as kind, part index, then three little-endian words: area index, area
    // key and object number.
    pick_entry e;
    ASSERT_TRUE(resolve_pick_id(rec().draws[i].pick_id, e)) << i;
    EXPECT_EQ(e.bytes[0], pick_area_object);
    EXPECT_EQ(e.bytes[1], picks[i].part) << i;
    EXPECT_EQ(get_u16le(&e.bytes[2]), 1) << "area index";
    EXPECT_EQ(get_u16le(&e.bytes[4]), area_key(10, 10));
    EXPECT_EQ(get_u16le(&e.bytes[6]), picks[i].number) << i;
  }
  // Placed in the camera's cell (the same area here), the distance measured.
  EXPECT_FLOAT_EQ(rec().draws[2].world.m[12], 36000);
  EXPECT_FLOAT_EQ(rec().draws[2].world.m[13], 500);
  EXPECT_GT(w.areas[1].slots[3].parts[0].camera_distance, 0);
  // Three parts with one group of 36 vertices each: 3 draws and 108 vertices.
  EXPECT_EQ(frame_draw_statistics().draw_calls, 3u);
  EXPECT_EQ(frame_draw_statistics().vertices, 108u);
}

// Object numbers of two bytes, each slot after one with bits it lacks: every
// entry holds its own number, part index, area index and area, nothing of
// the slot before it.
TEST_F(walk_fixture, PickEntriesHoldTheWholeObjectNumber) {
  add_area(9, 10);
  add_area(9, 9);  // the drawn area is the table's third entry
  scripted_area& area = add_area(10, 10);
  // From 255 to 256 and from 511 to 512 the low byte drops to 0 while the high byte rises, so an
  // entry that kept either byte from the slot before would be caught. 0x1234 uses both bytes.
  const uint16_t numbers[] = {3, 255, 256, 511, 512, 0x1234};
  for (uint16_t n : numbers)
    put_slot(area, n, 5000u + n).parts = {box_part(30000, 0, 40000, gpu_handle(n)),
                                          box_part(31000, 0, 40000, gpu_handle(n))};

  draw_frame();

  ASSERT_EQ(rec().draws.size(), 2 * std::size(numbers));
  // Each object has two parts, so draw i belongs to number i / 2 and part i % 2: draw 5 is part 1
  // of number 256.
  for (size_t i = 0; i < rec().draws.size(); ++i) {
    const uint16_t number = numbers[i / 2];
    pick_entry e;
    ASSERT_TRUE(resolve_pick_id(rec().draws[i].pick_id, e)) << i;
    EXPECT_EQ(e.bytes[0], pick_area_object) << i;
    EXPECT_EQ(e.bytes[1], i % 2) << i;
    EXPECT_EQ(get_u16le(&e.bytes[2]), 2) << "area index " << i;
    EXPECT_EQ(get_u16le(&e.bytes[4]), area_key(10, 10)) << i;
    EXPECT_EQ(get_u16le(&e.bytes[6]), number) << i;
  }
}

// Neighbouring areas and levels are 65536 mm apart. Area (11, 9) lies one east of and one before
// the camera's (10, 10), so x gains 65536 and z loses as much: z = 2000 becomes -63536. The third
// object is back on level 0 after one on level -1, which shows that the level offset isn't carried
// over from slot to slot.
TEST_F(walk_fixture, AreasAndLevelsOfOtherCellsArePlacedByTheirOffset) {
  scripted_area& east = add_area(11, 9);
  put_slot(east, 0, 601).parts = {box_part(1000, 0, 2000, 21)};
  put_slot(east, 1, 602).level = -1;
  east.slots[1].parts = {box_part(1000, 0, 2000, 22)};
  put_slot(east, 2, 603).parts = {box_part(1000, 0, 2000, 23)};  // back on the camera's level
  w.inputs.camera_position = {60000, 1700, 1000};

  draw_frame();

  ASSERT_EQ(rec().draws.size(), 3u);
  EXPECT_FLOAT_EQ(rec().draws[0].world.m[12], 65536 + 1000);
  EXPECT_FLOAT_EQ(rec().draws[0].world.m[14], -65536 + 2000);
  EXPECT_FLOAT_EQ(rec().draws[1].world.m[13], -65536);
  EXPECT_FLOAT_EQ(rec().draws[2].world.m[13], 0);
  EXPECT_FLOAT_EQ(rec().draws[2].world.m[12], 65536 + 1000);
}

// Each row changes one thing in a scene that otherwise draws exactly one part, and the first two
// rows prove that the unchanged scene draws in both passes. A row that expects 0 can therefore be
// put down to its own change.
TEST_F(walk_fixture, WhatIsNotDrawn) {
  struct row {
    const char* name;
    std::function<void(scripted_area&, scripted_part&)> change;
    bool main_pass;
    size_t draws;
  };
  const row rows[] = {
      {"drawn as set up", [](scripted_area&, scripted_part&) {}, true, 1},
      {"drawn in the shadow pass", [](scripted_area&, scripted_part&) {}, false, 1},
      {"the part is clipped", [](scripted_area&, scripted_part&) { rec().clip_in_view = false; }, true, 0},
      {"the area's box is out of view", [](scripted_area&, scripted_part&) { rec().box_in_view = false; }, true, 0},
      {"out of the shadow volume", [](scripted_area&, scripted_part&) { rec().quad_in_view = false; }, false, 0},
      {"the area lies beyond the view distance", [](scripted_area& a, scripted_part&) { a.view.area = area_key(16, 10); },
       true, 0},
      {"the area is hidden", [](scripted_area& a, scripted_part&) { a.view.domain_flag_a = 1; }, true, 0},
      {"the part is not enabled", [](scripted_area&, scripted_part& p) { p.material[at::enabled] = 0; }, true, 0},
      {"its colour's alpha is 0", [](scripted_area&, scripted_part& p) { p.material[at::colour + 3] = 0; }, true, 0},
      {"the group's alpha is 0", [](scripted_area&, scripted_part& p) { p.groups[0].colour[3] = 0; }, true, 0},
      {"the group has no vertices", [](scripted_area&, scripted_part& p) { p.groups[0].vertex_count = 0; }, true, 0},
      {"the part has no mesh", [](scripted_area&, scripted_part& p) { p.has_mesh = false; }, true, 0},
      {"the group is too small on screen", [](scripted_area&, scripted_part& p) { p.groups[0].radius = 1; }, true, 0},
      {"big enough for the main pass only", [](scripted_area&, scripted_part& p) { p.groups[0].radius = 40; }, true,
       1},
      {"too small for the shadow pass", [](scripted_area&, scripted_part& p) { p.groups[0].radius = 40; }, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    w.areas.clear();
    // The recorder is replaced in each round because some rows switch off its view tests; the
    // change must come after this or it would be undone.
    rec() = testing_front_end::recording{};
    scripted_area& area = add_area(10, 10);
    put_slot(area, 0, 700).parts = {box_part(32768, 0, 42768, 31)};
    r.change(area, area.slots[0].parts[0]);
    draw_frame(r.main_pass);
    EXPECT_EQ(rec().draws.size(), r.draws);
  }
}

// An area with moving objects is still walked when its box is out of view, but then it takes the
// object flag, a moving record and a vehicle together to get an object drawn. The last row leaves
// out just the vehicle.
TEST_F(walk_fixture, PinnedAreasOutOfViewDrawOnlyObjectsOnVehicles) {
  struct row {
    const char* name;
    int32_t moving_count;
    uint8_t object_flags;
    bool moving_record, vehicle;
    size_t draws;
  };
  const row rows[] = {
      {"not pinned", 0, 0, false, false, 0},
      {"pinned, a plain object", 1, 0, false, false, 0},
      {"pinned, an object on its vehicle", 1, 1, true, true, 1},
      {"pinned, a flagged object without its vehicle", 1, 1, true, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    w.areas.clear();
    rec() = testing_front_end::recording{};
    // Has to follow the reset above, which turns the view test back on.
    rec().box_in_view = false;
    scripted_area& area = add_area(10, 10);
    area.view.moving_object_count = r.moving_count;
    scripted_slot& s = put_slot(area, 0, 800);
    s.object_flags = r.object_flags;
    s.has_moving_record = r.moving_record;
    s.has_vehicle_state = r.vehicle;
    s.parts = {box_part(32768, 0, 42768, 41)};
    draw_frame();
    EXPECT_EQ(rec().draws.size(), r.draws);
  }
}

TEST_F(walk_fixture, ATranslucentPartGoesToTheTranslucentListNotTheOpaqueDraw) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 2, 900);
  s.parts = {box_part(32768, 0, 42768, 51), box_part(32768, 0, 44768, 52)};
  s.parts[1].material[at::colour + 3] = 0x80;

  // The shadow pass comes first, while the list is still empty, so a count of 0 proves that this
  // pass neither draws nor lists the translucent part.
  draw_frame(false);
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{51})) << "no shadow from a translucent part";
  EXPECT_EQ(translucent_list().count, 0);

  rec().draws.clear();
  draw_frame(true);
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{51}));
  ASSERT_EQ(translucent_list().count, 1);
  // The expected nearest distance comes from the box's edge, not its centre: its top is at 500
  // against an eye at 1700, and its near face at 44768 - 500 = 44268 against 32768. That gives
  // 1200 and 11500, about 11562 in all.
  const translucent_draw_record& r = translucent_list().records[0];
  EXPECT_EQ(r.group.vertices, 52u);
  EXPECT_EQ(r.block.colour >> 24, 0x80u);
  EXPECT_FLOAT_EQ(r.placement.m[14], 44768);
  pick_entry e;
  ASSERT_TRUE(resolve_pick_id(r.pick_id, e));
  EXPECT_EQ(e.bytes[1], 1);
  EXPECT_EQ(get_u16le(&e.bytes[6]), 2);
  // Straight ahead: the box spans x, lies 1.2 m below the eye and 11.5 m away.
  EXPECT_NEAR(r.nearest, std::sqrt(1200.0f * 1200 + 11500.0f * 11500), 2.0f);
}

// A group showing a media picture is drawn in the translucent pass even
// when it is opaque.
TEST_F(walk_fixture, AMediaPictureGoesToTheTranslucentList) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 2, 900);
  s.parts = {box_part(32768, 0, 42768, 51), box_part(32768, 0, 44768, 52)};
  // The part's colour remains opaque, so the picture alone sends the group to the list.
  s.parts[1].groups[0].media_picture = true;
  draw_frame(true);
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{51}));
  ASSERT_EQ(translucent_list().count, 1);
  EXPECT_EQ(translucent_list().records[0].group.vertices, 52u);
}

// A main pass frame collects deferred parts, and the frames after it draw them ahead of the
// ordinary parts, list 0 before list 1. The lists hold object ids and part indices, not pointers,
// so each object is looked up again when its turn comes and may have gone by then.
TEST_F(walk_fixture, DeferredPartsAreDrawnFromTheNextFrameListZeroThenListOne) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 0, 1000);
  s.parts = {box_part(32768, 0, 40768, 61), box_part(32768, 0, 41768, 62), box_part(32768, 0, 42768, 63)};
  set_flags(s.parts[0], part_deferred_1);
  s.parts[0].material[at::colour + 3] = 0;  // list 1 draws even a part of alpha 0
  set_flags(s.parts[1], part_deferred_0);
  put_slot(area, 1, 1001).parts = {box_part(32768, 0, 43768, 64)};
  set_flags(area.slots[1].parts[0], part_deferred_0);

  draw_frame();
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{63})) << "collected, not drawn";
  ASSERT_EQ(deferred_list(0).size(), 2u);
  ASSERT_EQ(deferred_list(1).size(), 1u);
  EXPECT_EQ(deferred_list(1)[0].object_id, 1000u);
  EXPECT_EQ(deferred_list(1)[0].part_index, 0u);

  // An id of 0 empties the slot, so the lookup by id fails and part 64 is passed over, although
  // its entry stays in list 0 until the next main pass.
  area.slots[1].object_id = 0;  // the second object left before the next frame
  rec().calls.clear();
  rec().draws.clear();
  draw_frame(false);  // the shadow pass draws them too and keeps the lists
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{62, 61, 63}));
  EXPECT_EQ(deferred_list(0).size(), 2u);

  rec().calls.clear();
  rec().draws.clear();
  // The main pass draws from the old lists before it collects new ones. That is why the draws
  // equal the shadow pass's while list 0 shrinks from 2 entries to 1.
  draw_frame(true);
  EXPECT_EQ(drawn_buffers(), (std::vector<gpu_handle>{62, 61, 63}));
  std::vector<std::string> around_list_1;
  for (const std::string& c : rec().calls)
    if (c.rfind("stencil", 0) == 0 || c.rfind("depth", 0) == 0 || c == "draw") around_list_1.push_back(c);
  // The first draw is list 0's part with the usual state. List 1's part is drawn with depth
  // testing on and depth writing off, and both states are put back before the ordinary part is
  // drawn.
  EXPECT_EQ(around_list_1, (std::vector<std::string>{"draw", "stencil(0,1)", "depth(1,0)", "draw", "stencil(0,0)",
                                                     "depth(1,1)", "draw"}));
  EXPECT_EQ(deferred_list(0).size(), 1u) << "collected again, without the object that left";
}

TEST_F(walk_fixture, TheCameraInsideAPartCollectsItsZoneBits) {
  struct row {
    const char* name;
    vec3 camera;
    float yaw_degrees;
    bool inside;
  };
  // The box reaches 500 from its centre and its faces count as inside. Turned by 45 degrees, (650,
  // 0, 0) lies at 650 * 0.707 = 460 along both of the box's axes and is inside, while (450, 0,
  // 450) lies at 636 along one of them and is outside. A test that ignored the rotation would get
  // both wrong.
  const row rows[] = {
      {"at the centre", {0, 0, 0}, 0, true},
      {"on a face", {500, 0, 0}, 0, true},
      {"just outside", {501, 0, 0}, 0, false},
      {"inside the turned box only", {650, 0, 0}, 45, true},
      {"outside the turned box only", {450, 0, 450}, 45, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scripted_part p = box_part(0, 0, 0, 1);
    const float a = r.yaw_degrees * 3.14159265f / 180;
    // A rotation about y; the other elements keep the identity that `box_part` set, and the
    // translation stays 0, so the camera positions in the rows are relative to the box.
    p.placement.m[0] = std::cos(a);
    p.placement.m[2] = -std::sin(a);
    p.placement.m[8] = std::sin(a);
    p.placement.m[10] = std::cos(a);
    part_view v;
    v.placement = &p.placement;
    v.has_mesh = true;
    v.group_count = 1;
    EXPECT_EQ(camera_inside_part(v, p.groups, r.camera), r.inside);
  }

  scripted_area& area = add_area(10, 10);
  // The first box is centred on the camera itself; the second is 17 m away, so its bit 0x2 must
  // not reach the zone. Both parts are still drawn.
  put_slot(area, 0, 1100).parts = {box_part(32768, 1700, 32768, 71), box_part(32768, 1700, 50000, 72)};
  set_flags(area.slots[0].parts[0], 0x1);
  set_flags(area.slots[0].parts[1], 0x2);  // the camera is not inside this one
  draw_frame();
  EXPECT_EQ(camera_zone().bits, 0x1);
  EXPECT_EQ(camera_zone().lighting_on, 0) << "bit 0 without bit 1 turns ambient and sun off";
  EXPECT_EQ(rec().draws.size(), 2u);
}

// A part gives a light when its range is not 0 and at least one colour byte is set; the third part
// fails on its colour alone.
TEST_F(walk_fixture, PartLightsReachTheLightTableInTheMainPass) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 0, 1200);
  s.parts = {box_part(32768, 0, 42768, 81), box_part(32768, 0, 52768, 82), box_part(32768, 0, 62768, 83)};
  for (scripted_part& p : s.parts) put_u16le(&p.material[at::light_range], 5000);
  s.parts[0].material[at::light_colour] = 255;
  s.parts[1].material[at::light_colour + 2] = 10;
  // The third part has a range but a black light: none.
  draw_frame(false);
  EXPECT_TRUE(w.lights.empty()) << "the shadow pass adds no lights";
  draw_frame(true);
  ASSERT_EQ(w.lights.size(), 2u);
  EXPECT_EQ(w.lights[0].owner, 1200u);
  EXPECT_EQ(w.lights[1].part, 1u);
  EXPECT_EQ(w.lights[1].range, 5000);
  // The camera is 1700 above and 10000 away: sqrt(1700^2 + 10000^2) is about 10143.
  EXPECT_NEAR(w.lights[0].distance, std::sqrt(1700.0f * 1700 + 10000.0f * 10000), 0.5);
}

// What the parts of one slot share: an object on its vehicle chooses its
// own lights (and the next slot gets its area's back), the object open in
// the editor follows the gizmo, and every 64th object number has its
// camera distances measured again this frame (the step's counter is 1).
TEST_F(walk_fixture, EachSlotsPartsShareItsLightsPlaceAndDistanceRefresh) {
  // Slots 1 and 65 both leave a remainder of 1 when divided by 64 and match the counter of the
  // first frame; slot 2 does not. One frame thus shows refreshed and kept distances side by side.
  scripted_area& area = add_area(10, 10);
  scripted_slot& moving = put_slot(area, 1, 1401);
  moving.object_flags = 1;
  moving.has_moving_record = moving.has_vehicle_state = true;
  moving.parts = {box_part(30000, 0, 40000, 101), box_part(31000, 0, 40000, 102)};
  put_slot(area, 2, 1402).parts = {box_part(32000, 0, 40000, 103), box_part(33000, 0, 40000, 104)};
  put_slot(area, 65, 1465).parts = {box_part(34000, 0, 40000, 105)};
  for (scripted_slot& s : area.slots)
    for (scripted_part& p : s.parts) p.camera_distance = 5;  // measured in an earlier frame
  // Copies the sources the fixture installed and adds just the edited object, so the slot reader
  // and the lookup go on working.
  area_object_source objects = area_objects_source();
  objects.edited_object = [] { return uint32_t(1402); };
  set_area_object_source(objects);
  {
    object_gizmo_state& g = object_gizmo();
    std::lock_guard<std::mutex> lock(g.lock);
    g.area_x = g.area_y = 10;
    g.level = 0;
    g.position[0] = 1000;
    g.position[1] = 2000;
    g.position[2] = 3000;
  }

  draw_frame();
  // The gizmo is global and outlives the fixture, so it is reset before an assertion can end the
  // test early.
  reset_object_gizmo();

  ASSERT_EQ(drawn_buffers(), (std::vector<gpu_handle>{101, 102, 103, 104, 105}));
  std::vector<std::string> sequence;
  for (const std::string& c : rec().calls)
    if (c.rfind("lights", 0) == 0 || c == "world" || c == "draw") sequence.push_back(c.substr(0, 6));
  // The first call sets the area's lights. Each part of the object on its vehicle then sets its
  // own, and the next slot puts the area's back once; its second part and slot 65 need no further
  // call. Names are cut to six characters to drop the arguments.
  const std::vector<std::string> expected = {"lights", "lights", "world", "draw", "lights", "world", "draw",
                                             "lights", "world",  "draw",  "world",  "draw",  "world", "draw"};
  EXPECT_EQ(sequence, expected);
  // The gizmo stands in the camera's area and level, so its position is added as it is: parts at x
  // 32000 and 33000 move by 1000 to 33000 and 34000, y rises to 2000 and z goes from 40000 to
  // 43000. The last object is back in its own place.
  const float placed_x[] = {30000, 31000, 33000, 34000, 34000};
  const float placed_y[] = {0, 0, 2000, 2000, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(rec().draws[i].world.m[12], placed_x[i]) << i;
    EXPECT_FLOAT_EQ(rec().draws[i].world.m[13], placed_y[i]) << i;
    EXPECT_FLOAT_EQ(rec().draws[i].world.m[14], i == 2 || i == 3 ? 43000 : 40000) << i;
  }
  // Only a change from the marker 5 is checked, since what matters is whether a measurement took
  // place and not its value.
  EXPECT_NE(area.slots[1].parts[0].camera_distance, 5);
  EXPECT_NE(area.slots[1].parts[1].camera_distance, 5);
  EXPECT_EQ(area.slots[2].parts[0].camera_distance, 5);
  EXPECT_EQ(area.slots[2].parts[1].camera_distance, 5);
  EXPECT_NE(area.slots[65].parts[0].camera_distance, 5);
  for (size_t i = 0; i < 5; ++i) {
    pick_entry e;
    ASSERT_TRUE(resolve_pick_id(rec().draws[i].pick_id, e)) << i;
    EXPECT_EQ(get_u16le(&e.bytes[6]), i < 2 ? 1 : i < 4 ? 2 : 65) << i;
    EXPECT_EQ(e.bytes[1], i == 1 || i == 3 ? 1 : 0) << i;
  }
}

// Parts that can't be picked are still drawn, with `no_pick_id` in place of an entry. The bit
// works on a single part, mouse look on the whole scene.
TEST_F(walk_fixture, NothingIsPickableInMouseLookOrWithTheNotPickableBit) {
  scripted_area& area = add_area(10, 10);
  put_slot(area, 0, 1300).parts = {box_part(32768, 0, 42768, 91), box_part(32768, 0, 43768, 92)};
  set_flags(area.slots[0].parts[1], part_not_pickable);
  draw_frame();
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_NE(rec().draws[0].pick_id, no_pick_id);
  EXPECT_EQ(rec().draws[1].pick_id, no_pick_id);
  w.mouse_look = true;
  rec().draws.clear();
  draw_frame();
  EXPECT_EQ(rec().draws[0].pick_id, no_pick_id);
}

TEST_F(walk_fixture, ARiggedAnimatedPartGetsItsBoneBufferOnceAndDrawsSkinned) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 0, 1400);
  s.has_animations = true;
  s.parts = {box_part(32768, 0, 42768, 95)};
  s.parts[0].rigged = true;
  s.parts[0].joints = 300;  // more joints than the front end's 192 bones
  draw_frame();
  draw_frame();
  // Two frames make one buffer, since the handle kept in the part is found again in the second,
  // but each frame uploads new matrices. The size is cut from 300 joints to 192.
  EXPECT_EQ(rec().bone_buffers, (std::vector<int32_t>{192}));
  EXPECT_EQ(rec().bone_updates, 2);
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_EQ(rec().draws[1].kind, "draw_skinned");
  EXPECT_EQ(rec().draws[1].bones, 1000u);
  EXPECT_EQ(s.parts[0].bones, 1000u) << "kept in the part";
}

TEST_F(walk_fixture, ATextureAnimationIsAppliedAroundItsDrawAndAPlayOnceStripStopsInTheBlock) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 0, 1500);
  s.parts = {box_part(32768, 0, 42768, 96)};
  // Points into the part's own block, so it shows what the step writes there; it stays valid as
  // long as `parts` isn't changed.
  uint8_t* m = s.parts[0].material.data();
  put_f32le(m + at::animation_p0, 0.25f);
  put_f32le(m + at::animation_p1, 0.5f);
  m[at::animation_mode] = 1;  // a fixed offset
  draw_frame();
  ASSERT_EQ(rec().draws.size(), 1u);
  // Elements 4 and 5 of the transform hold the offset. The recorder's own `uv` is the value set
  // last, and it has to be back at 0 or the next draw would inherit the offset.
  EXPECT_FLOAT_EQ(rec().draws[0].uv[4], 0.25f);
  EXPECT_FLOAT_EQ(rec().draws[0].uv[5], 0.5f);
  EXPECT_FLOAT_EQ(rec().uv[4], 0) << "reset after the draw";

  // Two frames of a strip played once: it leaves frame 0, comes back and stops.
  m[at::animation_mode] = 3 | animation_play_once;
  put_f32le(m + at::animation_p0, 2);      // two frames
  put_f32le(m + at::animation_p1, 1.0f);  // phase step per ms
  // At 70000 the strip has left frame 0 and at 140000 it has come round to it again, which ends
  // it. The extra frame at clock 0 shows that a stopped strip doesn't start again.
  for (uint32_t clock : {0u, 70000u, 140000u, 0u}) {
    rec().clock = clock;
    draw_frame();
  }
  EXPECT_EQ(m[at::animation_mode], 0) << "stopped in the part's own block";
  EXPECT_EQ(get_f32le(m + at::animation_p1), 0.0f);
}

// A translucent part is drawn later from its record in the list, so the end of its strip may not
// reach the block during the walk: the list would then draw it without its animation. The block
// changes only once the list has been drawn.
TEST_F(walk_fixture, ATranslucentStripPlayedOnceStopsInTheBlockAfterTheTranslucentPass) {
  scripted_area& area = add_area(10, 10);
  scripted_slot& s = put_slot(area, 0, 1600);
  s.parts = {box_part(32768, 0, 42768, 97)};
  uint8_t* m = s.parts[0].material.data();
  m[at::colour + 3] = 0x80;
  m[at::animation_mode] = 3 | animation_play_once;
  put_f32le(m + at::animation_p0, 2);
  put_f32le(m + at::animation_p1, 1.0f);
  for (uint32_t clock : {0u, 70000u}) {
    rec().clock = clock;
    draw_frame();
    draw_translucent_list();
    EXPECT_NE(m[at::animation_mode], 0) << clock;
  }
  rec().clock = 140000;
  draw_frame();
  EXPECT_NE(m[at::animation_mode], 0) << "the list still draws it";
  draw_translucent_list();
  EXPECT_EQ(m[at::animation_mode], 0);
  EXPECT_EQ(get_f32le(m + at::animation_p1), 0.0f);
}

// ---- Every call of the walk, with its arguments ------------------------------

// A front end that writes each call with every argument into one log, and
// answers the view tests from a counter so that some tests fail.
struct call_log {
  std::string text;
  // Counts view tests of all kinds together and decides their answers, so it has to start from 0
  // for each logged scene.
  uint32_t tests = 0;
  bool ray_traced = false;
  uint32_t clock = 0;
  uint32_t bone_buffers = 0;
  std::vector<uint32_t> pick_ids;  // of the frame's draws
};
// Global for the same reason as `w`: the logging lambdas capture nothing.
call_log logged;

// Writes `name(hex)` and a newline, with the bytes in memory order and the high half of each byte
// first: a 32-bit 1 becomes 01000000 on a little-endian machine. The digests further down
// therefore depend on byte order and on the layout of the structures logged.
void log_bytes(const char* name, const void* data, size_t size) {
  logged.text += name;
  logged.text += '(';
  static const char hex[] = "0123456789abcdef";
  const auto* b = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    logged.text += hex[b[i] >> 4];
    logged.text += hex[b[i] & 15];
  }
  logged.text += ")\n";
}
// Each value by its bytes (none of the types logged has padding).
template <typename... T>
void log_value(const char* name, const T&... values) {
  (log_bytes(name, &values, sizeof values), ...);
}
// Answers false to each seventh test: 7, 14, 21 and so on. The count runs across boxes, quads and
// clip tests, so one test more or less shifts the answers of the later ones and changes much of
// the log, not just one line.
bool answer_test() { return ++logged.tests % 7 != 0; }

// Starts from the recorder's calls, so a call not replaced here still goes to the recorder and
// leaves no text in the log.
pass_calls logging_calls() {
  pass_calls c = testing_front_end::recording_calls();
  // Packs the two flags into one byte: test on and write off gives 2.
  c.set_depth_state = [](bool test, bool write) { log_value("depth", uint8_t(test * 2 + write)); };
  c.set_depth_state_high = [](bool e, bool i) { log_value("stencil", uint8_t(e * 2 + i)); };
  c.set_material = [](const material_record& m) { log_value("material", m); };
  c.set_world_matrix = [](const float m[16]) { log_bytes("world", m, 16 * sizeof(float)); };
  c.set_lights = [](int32_t count, const shader_light* lights) {
    log_value("lights", count);
    log_bytes("light_records", lights, size_t(count) * sizeof(shader_light));
  };
  c.draw = [](gpu_handle v, int32_t first, int32_t count, const texture_set& t, uint32_t id) {
    // The ids are also kept aside, because their entries are looked up and logged after the frame.
    logged.pick_ids.push_back(id);
    log_value("draw", v, first, count, t.base, t.bump, t.mro, id);
  };
  c.draw_skinned = [](gpu_handle v, int32_t first, int32_t count, gpu_handle bones, const texture_set& t,
                      uint32_t id) {
    logged.pick_ids.push_back(id);
    log_value("draw_skinned", v, first, count, bones, t.base, id);
  };
  c.uses_ray_tracing = [] { return logged.ray_traced; };
  c.set_uv_transform = [](const float values[6]) { log_bytes("uv", values, 6 * sizeof(float)); };
  c.set_texture_animation = [](bool on, float amplitude, float speed) {
    log_value("clock", on, amplitude, speed);
  };
  c.set_render_flags = [](uint32_t flags) { log_value("render_flags", flags); };
  c.frame_clock = [] { return logged.clock; };
  c.box_visible = [](const vec3& centre, const vec3& size) {
    log_value("box_visible", centre.x, centre.y, centre.z, size.x, size.y, size.z);
    return answer_test();
  };
  c.quad_visible = [](const vec3& base, const vec3 corners[4], float margin) {
    log_value("quad_visible", base.x, base.y, base.z, margin);
    log_bytes("corners", corners, 4 * sizeof(vec3));
    return answer_test();
  };
  c.clip_test = [](const vec3& point, float radius) {
    log_value("clip_test", point.x, point.y, point.z, radius);
    return answer_test();
  };
  c.create_bone_buffer = [](int32_t count) -> gpu_handle {
    log_value("create_bone_buffer", count);
    // Handles count up from 1000, so buffers made for different parts can be told apart in the
    // log.
    return gpu_handle(1000 + logged.bone_buffers++);
  };
  c.update_bone_buffer = [](gpu_handle bones, int32_t count, const float* matrices) {
    log_value("update_bone_buffer", bones, count);
    log_bytes("bone_matrices", matrices, size_t(count) * 16 * sizeof(float));
  };
  c.pixel_factor = [] { return 1024.0f; };
  return c;
}

// What a frame leaves besides its calls: pick entries, the translucent and
// deferred lists, lights, statistics, the zone and the parts' own fields.
void log_frame_results(const std::vector<uint32_t>& pick_ids) {
  for (uint32_t id : pick_ids) {
    pick_entry e{};
    // The lookup runs while the arguments are evaluated, so `e` is filled before the next line
    // logs it; the result is logged too, so an id that doesn't resolve is recorded and not passed
    // over.
    log_value("pick", id, resolve_pick_id(id, e));
    log_bytes("entry", e.bytes.data(), e.bytes.size());
  }
  const translucent_list_state& t = translucent_list();
  // Goes by `count`, not by the size of `records`. Shadow frames don't reset the list, so the main
  // pass's records are logged again after them.
  for (int32_t i = 0; i < t.count; ++i) {
    const translucent_draw_record& r = t.records[size_t(i)];
    log_value("translucent", r.depth_write, r.sort_bias, r.domain_flag_b, r.group_index, r.bones,
                                             r.pick_id, r.group.vertices, r.group.first_vertex, r.group.vertex_count);
    log_value("translucent_block", r.block.flag_byte, r.block.flags_word, r.block.colour);
    log_value("translucent_place", r.placement);
    log_value("translucent_depth", r.nearest, r.farthest, r.yaw_first, r.yaw_last);
  }
  for (int32_t list : {0, 1})
    for (const deferred_part& d : deferred_list(list)) log_value("deferred", list, d.object_id, d.part_index);
  for (const part_light& l : w.lights)
    log_value("part_light", l.owner, l.part, l.distance, l.position.x, l.position.y, l.position.z,
                                            l.direction.x, l.direction.y, l.direction.z, l.cone, l.colour[0],
                                            l.colour[1], l.colour[2], l.intensity, l.range);
  // Emptied so that the next frame logs its own lights and not these as well.
  w.lights.clear();
  log_value("statistics", frame_draw_statistics().draw_calls, frame_draw_statistics().vertices);
  log_value("zone", camera_zone().bits);
  // These fields are written by the walk through the slot views, so a changed distance, block or
  // bone handle shows in the digest even when no call differs.
  for (const scripted_area& a : w.areas)
    for (const scripted_slot& s : a.slots)
      for (const scripted_part& p : s.parts) {
        log_value("distance", p.camera_distance);
        log_value("block", p.material);
        log_value("bones", p.bones);
      }
}

// The pick ids of the frame's draws and translucent records.
std::vector<uint32_t> pick_ids_in_frame() {
  // Ids of direct draws come first in draw order, then those of the translucent records. Clearing
  // the source list afterwards keeps the next frame from logging them twice.
  std::vector<uint32_t> ids = logged.pick_ids;
  const translucent_list_state& t = translucent_list();
  for (int32_t i = 0; i < t.count; ++i) ids.push_back(t.records[size_t(i)].pick_id);
  logged.pick_ids.clear();
  return ids;
}

// The 64-bit FNV-1a hash: each byte is mixed in with xor before the multiplication, which wraps
// around by design. Reading the text as unsigned char keeps the result the same whether or not
// plain char is signed.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Every kind of part the walk tells apart, over areas of other cells and
// levels, a pinned area, one beyond the view distance and a hidden one.
void make_mixed_scene() {
  // Each slot is filled completely before the next is requested, and `home` is finished before
  // another area is added, because either step can move the elements these references point to.
  scripted_area& home = walk_fixture::add_area(10, 10);
  scripted_slot& plain = walk_fixture::put_slot(home, 0, 2001);
  plain.parts = {box_part(30000, 0, 40000, 11), box_part(31000, 0, 40000, 12)};
  plain.parts[1].groups.push_back(plain.parts[1].groups[0]);
  // The second group follows the first in the same vertex buffer, whose first 36 vertices belong
  // to group 0.
  plain.parts[1].groups[1].first_vertex = 36;
  plain.parts[1].groups[1].radius = 3;  // too small on screen
  plain.parts[1].groups[1].textures.base = 77;
  scripted_slot& lists = walk_fixture::put_slot(home, 2, 2002);
  lists.parts = {box_part(32768, 0, 40768, 21), box_part(32768, 0, 41768, 22), box_part(32768, 0, 42768, 23),
                 box_part(32768, 0, 43768, 24)};
  set_flags(lists.parts[0], part_deferred_1);
  lists.parts[0].material[at::colour + 3] = 0;
  // Deferred and not pickable together, so the draw from the list has to honour the flag as well.
  set_flags(lists.parts[1], part_deferred_0 | part_not_pickable);
  set_flags(lists.parts[2], part_cuts_land);
  lists.parts[3].material[at::colour + 3] = 0x80;  // translucent
  lists.parts[3].groups[0].sort_bias = 3;
  scripted_slot& zone = walk_fixture::put_slot(home, 3, 2003);
  zone.parts = {box_part(32768, 1700, 32768, 31), box_part(32768, 0, 50000, 32), box_part(20000, 0, 50000, 33)};
  set_flags(zone.parts[0], 0x3);
  set_flags(zone.parts[1], 0x4 | part_deferred_0);
  // A media picture on a deferred part with a zone bit: three special cases meet in one part.
  zone.parts[1].groups[0].media_picture = true;
  zone.parts[2].material[at::enabled] = 0;
  scripted_slot& lit = walk_fixture::put_slot(home, 5, 2004);
  lit.parts = {box_part(35000, 0, 42768, 41), box_part(36000, 0, 42768, 42)};
  put_u16le(&lit.parts[0].material[at::light_range], 5000);
  lit.parts[0].material[at::light_colour] = 200;
  lit.parts[0].material[at::light_cone] = 9;
  lit.parts[1].has_mesh = false;
  scripted_slot& moving = walk_fixture::put_slot(home, 6, 2005);
  moving.object_flags = 1;
  moving.has_moving_record = moving.has_vehicle_state = true;
  moving.has_animations = true;
  moving.parts = {box_part(30000, 0, 30000, 51), box_part(31000, 0, 30000, 52)};
  moving.parts[0].rigged = true;
  moving.parts[0].joints = 3;
  uint8_t* m = moving.parts[1].material.data();
  put_f32le(m + at::animation_p0, 2);
  put_f32le(m + at::animation_p1, 1.0f);
  m[at::animation_mode] = 3 | animation_play_once;
  scripted_slot& edited = walk_fixture::put_slot(home, 7, 2006);
  edited.parts = {box_part(34000, 0, 34000, 61)};
  walk_fixture::put_slot(home, 9, 2007).object_flags = 1;  // flagged without a vehicle
  home.slots[9].parts = {box_part(34000, 0, 36000, 62)};
  // Leaves slots 10 to 69 empty and puts an object past number 64, so the walk has to cross a long
  // gap.
  walk_fixture::put_slot(home, 70, 2008).parts = {box_part(34000, 0, 38000, 63)};

  scripted_area& east = walk_fixture::add_area(11, 9);
  walk_fixture::put_slot(east, 0, 2101).parts = {box_part(1000, 0, 2000, 71)};
  walk_fixture::put_slot(east, 1, 2102).level = -1;
  east.slots[1].parts = {box_part(1000, 0, 2000, 72)};
  east.slots[1].parts[0].groups[0].colour[3] = 0.5f;
  scripted_area& pinned = walk_fixture::add_area(9, 10);
  // A moving object pins the area. It holds one object on its vehicle and one plain one, which are
  // treated differently when the area's box test fails.
  pinned.view.moving_object_count = 1;
  scripted_slot& rider = walk_fixture::put_slot(pinned, 0, 2201);
  rider.object_flags = 2;
  rider.has_moving_record = rider.has_vehicle_state = true;
  rider.parts = {box_part(60000, 0, 30000, 81)};
  walk_fixture::put_slot(pinned, 1, 2202).parts = {box_part(60000, 0, 34000, 82)};
  walk_fixture::put_slot(walk_fixture::add_area(16, 10), 0, 2301).parts = {box_part(1000, 0, 1000, 91)};
  scripted_area& hidden = walk_fixture::add_area(10, 11);
  hidden.view.domain_flag_a = 1;
  hidden.view.domain_flag_b = 1;
  walk_fixture::put_slot(hidden, 0, 2401).parts = {box_part(1000, 0, 1000, 92)};
}

// Plain opaque parts over several areas, the slots past 64 included.
void make_grid_scene() {
  // Covers the areas (9, 9), (10, 9), (9, 10) and (10, 10) with 70 objects of 3 parts each, 840
  // parts in all. Ids step by 100 per area, more than the 70 objects, so they never collide.
  for (int a = 0; a < 4; ++a) {
    scripted_area& area = walk_fixture::add_area(9 + a % 2, 9 + a / 2);
    area.view.domain_flag_b = uint8_t(a & 1);
    for (int o = 0; o < 70; ++o) {
      scripted_slot& s = walk_fixture::put_slot(area, size_t(o), uint32_t(3000 + a * 100 + o));
      for (int p = 0; p < 3; ++p)
        s.parts.push_back(box_part(float(o % 14) * 4600.0f + 1000.0f + float(p) * 1000.0f, 1000,
                                   float(o / 14) * 4600.0f + 1000.0f, gpu_handle(100 + p)));
      // The radius grows with the object number, from 300 to 300 + 69 * 13 = 1197, so the size
      // test gets a spread of values.
      s.parts[2].groups[0].radius = 300.0f + float(o * 13 % 1200);
    }
  }
}

// The log of four frames (main, shadow, main, shadow) of the scene with
// the renderer and the mouse look given, and the object 2006 in the editor.
std::string logged_frames(void (*make_scene)(), bool ray_traced, bool mouse_look) {
  // Whatever a previous call left is reset here or further down, so the text depends on the
  // arguments alone and not on the order of the rows.
  w.areas.clear();
  w.lights.clear();
  make_scene();
  logged = call_log{};
  logged.ray_traced = ray_traced;
  w.mouse_look = mouse_look;
  set_pass_calls(logging_calls());
  area_object_source objects = area_objects_source();
  // Only the mixed scene has an object 2006; the grid's ids start at 3000, so nothing there
  // follows the gizmo.
  objects.edited_object = [] { return uint32_t(2006); };
  set_area_object_source(objects);
  {
    object_gizmo_state& g = object_gizmo();
    std::lock_guard<std::mutex> lock(g.lock);
    g.area_x = g.area_y = 10;
    g.position[0] = 500;
  }
  reset_pick_lists();
  reset_translucent_list();
  empty_deferred_lists();
  camera_zone() = zone_state{};
  // Starting at 63 takes the counter past a multiple of 64 during the logged frames, so the choice
  // of objects to measure again is seen where it wraps.
  area_objects().frame_counter = 63;
  for (int frame = 0; frame < 4; ++frame) {
    // Main and shadow frames alternate, so what the first main pass defers is drawn by the shadow
    // pass after it and again by the second main pass. The clock moves on by 70000 a frame, enough
    // for the strip that plays once to run to its end.
    const bool main_pass = frame % 2 == 0;
    logged.clock = uint32_t(frame) * 70000u;
    logged.text += main_pass ? "-- main\n" : "-- shadow\n";
    // The pick lists and statistics start anew for each frame, shadow frames included, so each
    // block of the log stands for one frame.
    render_frame_list_rotate();
    reset_draw_statistics();
    walk_fixture::draw_frame(main_pass);
    log_frame_results(pick_ids_in_frame());
  }
  reset_object_gizmo();
  return logged.text;
}

// The calls of the walk, their arguments and order, and all it leaves, for
// every scene, renderer and mouse look, as the walk made them when it
// tested its choices part by part.
TEST_F(walk_fixture, EveryCallAndResultOfTheWalkStaysAsBefore) {
  struct row {
    const char* scene;
    void (*make)();
    bool ray_traced, mouse_look;
    uint64_t digest;
  };
  // A digest shows that something differs but not what; to find the call, compare the text
  // `logged_frames` returns before and after a change. A change in call order, in an argument's
  // type or in the layout of a logged structure alters these values as well.
  const row rows[] = {
      {"mixed", make_mixed_scene, false, false, 3344641833789993876ull},
      {"mixed", make_mixed_scene, false, true, 12822543536548373560ull},
      {"mixed", make_mixed_scene, true, false, 3328858724405848407ull},
      {"mixed", make_mixed_scene, true, true, 5680995209075952611ull},
      {"grid", make_grid_scene, false, false, 8239817460664008580ull},
      {"grid", make_grid_scene, false, true, 13142633395874162299ull},
      {"grid", make_grid_scene, true, false, 82372359533012949ull},
      {"grid", make_grid_scene, true, true, 12141828711263354533ull},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.scene) + (r.ray_traced ? " ray traced" : " raster") +
                 (r.mouse_look ? " mouse look" : ""));
    const std::string log = logged_frames(r.make, r.ray_traced, r.mouse_look);
    // Guards against a scene that draws next to nothing, whose digest would pin very little.
    EXPECT_GT(log.size(), 10000u);
    EXPECT_EQ(fnv1a(log), r.digest) << log.size();
  }
}

// The rule compares binary exponents: e is the exponent of the radius plus the pixel exponent,
// minus the exponent of the distance. The main pass draws from e = 1 and the shadow pass from e =
// 3, so small groups lose their shadow before they vanish. A radius of 40 at 10143 with a pixel
// exponent of 10 gives 5 + 10 - 13 = 2: drawn, but without a shadow. A radius of 0 is never big
// enough, however large the pixel exponent.
TEST(ObjectParts, TheSizeTest) {
  struct row {
    float radius, distance;
    int32_t pixel_exponent;
    bool main_pass, drawn;
  };
  const row rows[] = {
      {1000, 1000, 1, true, true},    // e = 1
      {1000, 1000, 0, true, false},   // e = 0
      {1000, 1000, 3, false, true},   // e = 3
      {1000, 1000, 2, false, false},  // e = 2
      {1, 65536, 10, true, false},    // 0 + 10 - 16
      {0, 1000, 10, true, false},     // no radius
  };
  for (const row& r : rows)
    EXPECT_EQ(group_big_enough(r.radius, r.distance, r.pixel_exponent, r.main_pass), r.drawn)
        << r.radius << " " << r.distance << " " << r.pixel_exponent;
}

}  // namespace
}  // namespace tavrin
