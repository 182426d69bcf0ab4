// The objects in view: scripted object queue records and built resources
// applied through the frame step, with a recording resource cache and a
// fake clock behind the objects side's hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "scene/domain_queue.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/object_sounds.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_queue.h"
#include "tests/scene/loader_record_builder.h"

namespace tavrin::test {
namespace {

// What the hooks saw, and what they hand out.
struct hook_log {
  std::vector<record> queued;
  std::vector<std::string> calls;  // domains, GPU objects, requests
  // With the clock at 0 and a budget of 1000, a frame does not run out of time unless a test
  // changes these values.
  uint32_t now = 0, frame_start = 0, budget = 1000;
  uint8_t flag_a = 0, flag_b = 0;
  bool flags_known = true;
};
// Global because the hooks are lambdas without captures; `SetUp` replaces it with a fresh one for
// each test.
hook_log log_;

// The domain is written as a nine-byte key: the four-byte number followed by five zero bytes.
// `set_current_area_domain` receives a key of the same length.
record entered(uint16_t area, uint32_t count, uint32_t domain = 0) {
  record r = kind_and_area(0, area);
  put_u32(r, count);
  put_u32(r, domain);
  for (int i = 0; i < 5; ++i) r.push_back(0);
  return r;
}
record domain_changed(uint16_t area, uint32_t domain) {
  record r = kind_and_area(1, area);
  put_u32(r, domain);
  for (int i = 0; i < 5; ++i) r.push_back(0);
  return r;
}
// This record names a domain and no area, so one record can change several areas. Kind 2 changes
// flag a and kind 3 flag b.
record flag_changed(uint32_t kind, uint32_t domain, uint8_t value) {
  record r;
  put_u32(r, kind);
  put_u32(r, domain);
  r.push_back(value);
  return r;
}
// The range is `count` slots from `first`; it may run past the area's slots, and the removal test
// relies on that being cut off.
record removed(uint16_t area, uint16_t first, uint16_t count) {
  record r = kind_and_area(4, area);
  put_u16(r, first);
  put_u16(r, count);
  return r;
}
record left(uint16_t area) { return kind_and_area(12, area); }

uint64_t packed(const quat& q) {
  uint64_t out = 0;
  pack_rotation(q, out);
  return out;
}
const quat identity{0, 0, 0, 1};

// Tests fill this by position, as in `{1, 0, 3}` for mesh 1, no texture and particles 3, so the
// order of the fields matters. A fill is repeated over the 16 signature bytes, and 0 leaves the
// signature zero, meaning no resource.
struct part_fixture {
  uint8_t mesh = 0;  // signature fills; 0 none
  uint8_t texture = 0;
  uint8_t particles = 0;
  quat rotation = identity;
  int16_t position[3] = {0, 0, 0};
  uint32_t colour = 0;  // RGBA as stored
  uint8_t light[3] = {0, 0, 0};
  uint16_t light_value = 0;
};

struct object_fixture {
  uint16_t area = 0;
  uint16_t number = 0;
  uint32_t id = 0;
  std::vector<part_fixture> parts;
  uint16_t position[3] = {0, 0, 0};  // east, up, north
  quat rotation = identity;
  int8_t level = 0;
  uint8_t program = 0;  // signature fills; 0 none
  uint8_t sound = 0;
  uint8_t animates = 0;
  uint8_t animation = 0;  // entry 0's signature fill, active
  // The default value means "use the number of parts given". Another value lets a test write a
  // count that disagrees with the parts.
  uint32_t part_count = 0xFFFFFFFF;  // the row's count when set
};

record loaded(const object_fixture& o) {
  record r;
  put_u32(r, 5);
  // The three blocks have fixed sizes whatever the object holds. Unused parts and animation
  // entries stay zero, and the record's length does not depend on the part count.
  std::vector<uint8_t> row(loader_page0_size, 0), parts(loader_parts_size, 0);
  std::vector<uint8_t> animations(loader_oash_size, 0);
  put_u16le(&row[cached_object_x], o.area);
  put_u16le(&row[cached_object_nr], o.number);
  put_u32le(&row[cached_object_id], o.id);
  for (int k = 0; k < 3; ++k) put_u16le(&row[cached_object_position + 2 * k], o.position[k]);
  put_u64le(&row[cached_object_rotation], packed(o.rotation));
  row[cached_object_level] = uint8_t(o.level);
  if (o.program) std::fill(&row[cached_object_move_sign], &row[cached_object_move_sign] + 16, o.program);
  if (o.sound) std::fill(&row[cached_object_sound_sign], &row[cached_object_sound_sign] + 16, o.sound);
  row[cached_object_has_oash] = o.animates;
  row[cached_object_part_count] = uint8_t(o.part_count != 0xFFFFFFFF ? o.part_count : o.parts.size());
  for (size_t i = 0; i < o.parts.size(); ++i) {
    const part_fixture& s = o.parts[i];
    // Parts lie at a fixed stride, so part i starts at `i * cached_part_size` within the parts
    // block.
    uint8_t* p = &parts[i * cached_part_size];
    for (int k = 0; k < 3; ++k) put_u16le(p + 2 * k, uint16_t(s.position[k]));
    put_u64le(p + cached_part_rotation, packed(s.rotation));
    if (s.particles) std::fill(p + cached_part_particle_sign, p + cached_part_particle_sign + 16, s.particles);
    uint8_t* m = p + cached_part_options;
    put_u32le(m + material_at::colour, s.colour);
    std::copy(s.light, s.light + 3, m + material_at::light_colour);
    put_u16le(m + material_at::light_value, s.light_value);
    if (s.mesh) std::fill(p + cached_part_mesh_sign, p + cached_part_mesh_sign + 16, s.mesh);
    if (s.texture) std::fill(p + cached_part_texture_sign, p + cached_part_texture_sign + 16, s.texture);
  }
  // Only the first block is filled: its first byte marks it active, and the signature runs to the
  // end of the block. Whether the object animates at all is the row's separate `animates` byte.
  if (o.animation) {
    animations[cache_oash_animation_blocks] = 1;
    std::fill(&animations[cache_oash_animation_blocks + cache_oash_block_signature],
              &animations[cache_oash_animation_blocks + cache_oash_block_size], o.animation);
  }
  // The order after the kind is fixed: row, parts, animations.
  r.insert(r.end(), row.begin(), row.end());
  r.insert(r.end(), parts.begin(), parts.end());
  r.insert(r.end(), animations.begin(), animations.end());
  return r;
}

// A built mesh of one triangle for the signature.
void push_built_mesh(uint8_t fill) {
  resource_record built;
  built.kind = record_mesh_built;
  built.signature = sig(fill);
  built.mesh.vertex_count = 3;
  built.mesh.static_vertices.assign(3 * vertex_static_size, 0);
  push_resource_record(std::move(built));
}

std::vector<record> take_queued() {
  // Swapping leaves the log's queue empty, so a record is handed over once and not again in the
  // next frame.
  std::vector<record> taken;
  taken.swap(log_.queued);
  return taken;
}

class ObjectsInView : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = hook_log{};
    // Called for its effect alone: it empties the resource queue of records an earlier test may
    // have left there.
    take_resource_records();
    resource_gpu_hooks gpu;
    // The constant 7 is the handle that the reload test later expects to find in the mesh.
    gpu.create_vertex_buffer = [](const uint8_t*, int32_t, bool) {
      log_.calls.push_back("buffer");
      return uint64_t(7);
    };
    gpu.release_vertex_buffer = [](uint64_t) { log_.calls.push_back("release buffer"); };
    resource_request_hooks requests;
    // Logged as kind, then the first signature byte. One byte is enough because the fixtures fill
    // a signature with a single value. In the expectations kind 0 is a mesh, 1 a texture and 7 an
    // animation.
    requests.request = [](uint8_t kind, uint8_t, const uint8_t s[16], uint8_t) {
      log_.calls.push_back("request " + std::to_string(kind) + ":" + std::to_string(s[0]));
    };
    requests.cancel = [](uint8_t kind, uint8_t, const uint8_t s[16]) {
      log_.calls.push_back("cancel " + std::to_string(kind) + ":" + std::to_string(s[0]));
    };
    create_scene_resources(gpu, requests);
    objects_side_hooks hooks;
    hooks.take_records = take_queued;
    hooks.open_domain = [](uint32_t id) { log_.calls.push_back("open " + std::to_string(id)); };
    hooks.close_domain = [](uint32_t id) { log_.calls.push_back("close " + std::to_string(id)); };
    hooks.set_current_area_domain = [](const uint8_t key[9]) {
      log_.calls.push_back("current " + std::to_string(get_u32le(key)));
    };
    // The flags are written even when the result is false, so a caller that ignored the result
    // would show the log's values.
    hooks.domain_flags = [](uint32_t, uint8_t& a, uint8_t& b) {
      a = log_.flag_a;
      b = log_.flag_b;
      return log_.flags_known;
    };
    hooks.now = [] { return log_.now; };
    hooks.frame_start = [] { return log_.frame_start; };
    hooks.budget = [] { return log_.budget; };
    set_objects_side_hooks(hooks);
  }
  // The reset runs while the hooks and the resources are still in place. The counts are checked
  // before `free_scene_resources`, so that a reference the reset failed to give back shows up
  // here.
  void TearDown() override {
    reset_objects_in_view();
    EXPECT_EQ(scene_resources().entry_count(), 0u) << "the reset released every resource";
    EXPECT_EQ(part_emitters_registered(), 0);
    free_scene_resources();
    set_objects_side_hooks({});
  }

  // Queues the records and runs frames until they are all applied.
  static void apply(std::vector<record> records) {
    for (record& r : records) log_.queued.push_back(std::move(r));
    // The frame must run once before the count means anything, because the records are still in
    // the log's queue until the hook hands them over. Further frames follow if the budget cut one
    // short. The loop ends because a frame applies at least one waiting record even when its time
    // is spent.
    do update_objects_in_view();
    while (object_records_waiting() > 0);
  }
  static std::vector<std::string> take_calls() {
    // Taking the calls also clears them, so each comparison covers only what happened since the
    // previous one.
    std::vector<std::string> calls;
    calls.swap(log_.calls);
    return calls;
  }
  static object_slot& slot_of(uint16_t area, uint16_t number) {
    area_in_view* element = find_area_in_view(area);
    // The reference points into the area's own slots, so the tests fetch it again after applying
    // more records.
    EXPECT_NE(element, nullptr);
    return element->slots.at(number);
  }
};

// The two arguments are the area's east and north coordinates; the placement test finds 3 and 4
// again in the upper bits of the world position.
const uint16_t A = area_of(3, 4), B = area_of(4, 4), C = area_of(5, 4);

TEST_F(ObjectsInView, AnObjectOfALeftAreaIsDroppedWithoutAcquiringAnything) {
  // All three records arrive in one batch, with the object after the area has left. Mesh 1 and
  // texture 2 must not be requested, so the log holds only the domain's open and close.
  apply({entered(A, 4, 9), left(A), loaded({A, 1, 77, {{1, 2}}})});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 9", "close 9"}));
  EXPECT_EQ(scene_resources().entry_count(), 0u);
  // Both start at 1 to show that a failed search writes zeros and does not merely leave them
  // alone.
  uint16_t area = 1, number = 1;
  EXPECT_EQ(find_object_in_view(77, area, number), -1);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(number, 0);
}

TEST_F(ObjectsInView, ANumberBeyondTheSlotsGrowsTheArray) {
  struct growth_case {
    uint32_t count;
    uint16_t number;
    size_t slots;
  };
  // Number 9 is the last that fits in 10 slots, so nothing grows there. Number 0 in an area of 0
  // slots already needs growth and gets 256. The larger cases leave room beyond the number: 1000
  // needs 1001 slots and gets 1246, 1500 gets 1756.
  for (const growth_case& c : {growth_case{10, 1000, 1246}, growth_case{0, 0, 256}, growth_case{10, 9, 10},
                               growth_case{1000, 1500, 1756}}) {
    apply({entered(A, c.count), loaded({A, c.number, 5, {}})});
    EXPECT_EQ(slot_of(A, c.number).object_id, 5u) << c.count << " slots, number " << c.number;
    EXPECT_EQ(find_area_in_view(A)->slots.size(), c.slots) << c.count << " slots, number " << c.number;
    // Area A must leave before the next round, since a second entry of an area already in view is
    // dropped and would keep the old slot count.
    apply({left(A)});
  }
}

TEST_F(ObjectsInView, AReloadWithTheSameSignaturesKeepsTheGpuObjects) {
  push_built_mesh(1);
  apply({entered(A, 4), loaded({A, 2, 50, {{1, 3}, {1, 0}}})});
  object_slot& slot = slot_of(A, 2);
  ASSERT_EQ(slot.parts.size(), 2u);
  const mesh_resource* mesh = slot.parts[0].mesh;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh, slot.parts[1].mesh) << "the parts share one mesh";
  EXPECT_EQ(mesh->references, 2);
  // One request for mesh 1 serves both parts, and the second part's texture 0 asks for nothing.
  // The built mesh was queued first, yet its buffer comes last: it is applied after the object has
  // created the mesh's entry.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 0", "request 0:1", "request 1:3", "buffer"}));

  // The references stay at 2 because the new parts take theirs before the old parts give theirs
  // back. In the other order the count would reach 0 and the buffer would be lost.
  apply({loaded({A, 2, 50, {{1, 3}, {1, 0}}})});
  EXPECT_EQ(slot_of(A, 2).parts[0].mesh, mesh);
  EXPECT_EQ(mesh->vertex_buffer, 7u);
  EXPECT_EQ(mesh->references, 2);
  EXPECT_EQ(take_calls(), std::vector<std::string>{}) << "nothing requested again, nothing released";

  // The object now has a single part, so both references to mesh 1 go, and with them its buffer
  // and its request.
  apply({loaded({A, 2, 50, {{2, 3}}})});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"request 0:2", "release buffer", "cancel 0:1"}))
      << "the new mesh is asked for before the old one goes; the shared texture stays";
}

TEST_F(ObjectsInView, RemovalsStopAtTheLastSlot) {
  apply({entered(A, 10), loaded({A, 7, 70, {{1}}}), loaded({A, 8, 80, {{1}}}), loaded({A, 9, 90, {{2}}})});
  // The first range asks for slots 8 to 107 of 10 and is cut to 8 and 9. The second starts past
  // the end, and the third names an area that is not in view; neither has any effect.
  apply({removed(A, 8, 100), removed(A, 20, 5), removed(B, 0, 5)});
  EXPECT_EQ(slot_of(A, 7).object_id, 70u);
  EXPECT_EQ(slot_of(A, 8).object_id, 0u);
  EXPECT_EQ(slot_of(A, 9).object_id, 0u);
  EXPECT_FALSE(slot_of(A, 9).has_parts);
  EXPECT_EQ(object_map_size(), 1u);
  // Objects 70 and 80 shared mesh 1, so removing 80 only drops a reference, while mesh 2 goes with
  // object 90.
  EXPECT_EQ(scene_resources().entry_count(), 1u) << "only mesh 1 of object 70 is left";
}

TEST_F(ObjectsInView, LeavingAreasMovesTheLastEntryAndItsIndex) {
  apply({entered(A, 2, 1), entered(B, 2, 2), entered(C, 2, 3), loaded({C, 1, 31, {{4}}})});
  // Cleared by hand so that the 1 found below can only come from the area leaving.
  area_table_changed() = 0;
  // C is the last entry, so this is the case where nothing has to move.
  apply({left(C)});
  EXPECT_EQ(areas_in_view().used(), 2);
  EXPECT_EQ(areas_in_view().find(C), -1);
  EXPECT_EQ(area_table_changed(), 1);
  uint16_t area = 0, number = 0;
  EXPECT_EQ(find_object_in_view(31, area, number), -1);

  // The table holds A, B, C at 0, 1, 2 when A leaves. C moves to index 0, B stays at 1, and the
  // object in C's slot 1 must move along with its area.
  apply({entered(C, 2, 3), loaded({C, 1, 31, {{4}}}), left(A)});
  EXPECT_EQ(areas_in_view().used(), 2);
  EXPECT_EQ(areas_in_view().find(A), -1);
  EXPECT_EQ(areas_in_view().find(C), 0) << "the last entry took the freed index";
  EXPECT_EQ(areas_in_view().find(B), 1);
  EXPECT_EQ(areas_in_view().at(0).slots.at(1).object_id, 31u);
  EXPECT_EQ(areas_in_view().at(2).area, 0) << "the old last entry is cleared";
  apply({left(B), left(C)});
  EXPECT_EQ(areas_in_view().used(), 0);
  // After "close 1" there is no cancel or new request for mesh 4: moving C's entry keeps its
  // resources and does not reload them.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 1", "open 2", "open 3", "request 0:4", "close 3", "cancel 0:4",
                                                    "open 3", "request 0:4", "close 1", "close 2", "close 3",
                                                    "cancel 0:4"}));
}

TEST_F(ObjectsInView, AnObjectInTwoAreasStaysMappedUnderItsRemainingPlace) {
  struct two_places {
    const char* name;
    uint8_t program;
    uint16_t unload;  // the area whose slot goes
    uint16_t stays;   // the place the map keeps
    uint16_t number;
  };
  // Object 44 is loaded in A at number 3 and then in B at number 6. `unload` names the area that
  // loses it, and `stays` and `number` give the place the map must report afterwards.
  for (const two_places& c : {two_places{"plain, first place goes", 0, A, B, 6},
                              two_places{"program, first place goes", 8, A, B, 6},
                              two_places{"program, newest place goes", 8, B, A, 3}}) {
    apply({entered(A, 8), entered(B, 8), loaded({A, 3, 44, {{1}}, {}, identity, 0, c.program}),
           loaded({B, 6, 44, {{1}}, {}, identity, 0, c.program})});
    if (c.program) {
      const moving_object_record* moving = find_moving_object(44);
      ASSERT_NE(moving, nullptr) << c.name;
      EXPECT_EQ(moving->locations.size(), 2u) << c.name;
      EXPECT_EQ(moving->states.size(), 1u) << c.name << ": the same program keeps its state";
    }
    // The range covers all eight slots of the area, but the area itself stays in view.
    apply({removed(c.unload, 0, 8)});
    uint16_t area = 0, number = 0;
    // The search returns 0 when it finds the object and -1 when it does not.
    ASSERT_EQ(find_object_in_view(44, area, number), 0) << c.name;
    EXPECT_EQ(area, c.stays) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    // Both areas leave so that the next case starts from empty tables; the object must then be
    // gone from the map and from the moving objects.
    apply({left(A), left(B)});
    EXPECT_EQ(object_map_size(), 0u) << c.name;
    EXPECT_EQ(moving_object_count(), 0u) << c.name;
  }
}

TEST_F(ObjectsInView, ZeroProgramAndSoundSignatures) {
  apply({entered(A, 4), loaded({A, 1, 10, {{1}}})});
  EXPECT_EQ(moving_object_count(), 0u) << "no program, no record";
  EXPECT_EQ(slot_of(A, 1).moving, nullptr);
  EXPECT_EQ(find_object_sound(10), nullptr);

  // The two trailing values are the program, 8, and the sound, 12; the 0 before them is the level.
  apply({loaded({A, 1, 10, {{1}}, {}, identity, 0, 8, 12})});
  ASSERT_NE(slot_of(A, 1).moving, nullptr);
  EXPECT_EQ(slot_of(A, 1).moving->states.size(), 1u);
  ASSERT_NE(find_object_sound(10), nullptr);
  EXPECT_EQ(find_object_sound(10)->users, 1);
  EXPECT_EQ(slot_of(A, 1).sound_active, 1);

  // The same sound is set again before its previous use is released, so the users go 1, 2, 1 and
  // the record does not start to stop.
  apply({loaded({A, 1, 10, {{1}}, {}, identity, 0, 8, 12})});
  EXPECT_EQ(find_object_sound(10)->users, 1) << "a sound kept across a reload";
  EXPECT_EQ(find_object_sound(10)->stopping, 0);

  // Only the sound's signature becomes zero. The record loses its user and begins its full
  // countdown, while the program's state is untouched.
  apply({loaded({A, 1, 10, {{1}}, {}, identity, 0, 8, 0})});
  EXPECT_EQ(find_object_sound(10)->users, 0);
  EXPECT_EQ(find_object_sound(10)->stopping, 1) << "a zero sound signature stops the sound";
  EXPECT_EQ(find_object_sound(10)->linger, sound_linger_countdown);
  EXPECT_EQ(slot_of(A, 1).sound_active, 0);
  EXPECT_EQ(slot_of(A, 1).moving->states.size(), 1u) << "the program's record stays with its slot";
}

TEST_F(ObjectsInView, PartsArePlacedInTheAreaWithTheirMaterialAdjusted) {
  quat quarter;
  quat_from_heading(std::acos(-1.0) / 2, quarter);
  // The first part has a black light with a value of 500, the second a light colour of 9, 0, 0
  // with the same value. They differ so as to show that the colour decides whether the value is
  // kept.
  part_fixture part{1, 0, 0, identity, {100, 0, 0}, 0x20304050u, {0, 0, 0}, 500};
  part_fixture lit{1, 0, 0, identity, {0, 50, 0}, 0xFF000000u, {9, 0, 0}, 500};
  apply({entered(A, 4), loaded({A, 2, 60, {part, lit}, {1000, 2000, 3000}, quarter, -1})});
  const object_slot& slot = slot_of(A, 2);
  vec3 origin;
  // With w at 1, the transformed origin is the translation of the placement. It must equal the
  // object's position plus the part's offset turned by the object's rotation, which is worked out
  // separately below.
  const vec4 zero{0, 0, 0, 1};
  vec4 placed;
  vec4_mul_mat4(zero, slot.parts[0].placement, placed);
  mat3 turn;
  quat_to_mat3(quarter, turn);
  vec3_mul_mat3(vec3{100, 0, 0}, turn, origin);
  EXPECT_NEAR(placed.x, 1000 + origin.x, 0.01);
  EXPECT_NEAR(placed.y, 2000 + origin.y, 0.01);
  EXPECT_NEAR(placed.z, 3000 + origin.z, 0.01);
  EXPECT_NEAR(slot.parts[0].orientation.w, quarter.w, 1e-5);
  EXPECT_NEAR(slot.parts[0].orientation.y, quarter.y, 1e-5);
  EXPECT_EQ(slot.parts[0].camera_distance, -1.0f);
  // Alpha is the top byte: 0xFF - 0x20 = 0xDF, and the lower three bytes stay as they were. For
  // the second part 0xFF becomes 0x00.
  EXPECT_EQ(get_u32le(&slot.parts[0].material[material_at::colour]), 0xDF304050u) << "alpha inverted";
  EXPECT_EQ(get_u16le(&slot.parts[0].material[material_at::light_value]), 0) << "a black light gives no light";
  EXPECT_EQ(get_u32le(&slot.parts[1].material[material_at::colour]), 0x00000000u);
  EXPECT_EQ(get_u16le(&slot.parts[1].material[material_at::light_value]), 500);
  EXPECT_EQ(slot.level, -1);
  // The area coordinate forms the upper bits over the 16-bit position, and the sum is scaled by
  // 256: (3 * 65536 + 1000) * 256 = 50587648. The order here is east, north, height, whereas the
  // fixture's is east, up, north.
  EXPECT_EQ(slot.world_position[0], int32_t(((3u << 16) | 1000u) << 8));
  EXPECT_EQ(slot.world_position[1], int32_t(((4u << 16) | 3000u) << 8));
  // The level counts in steps of 65536, so level -1 with height 2000 gives -63536 * 256 =
  // -16265216.
  EXPECT_EQ(slot.world_position[2], (-65536 + 2000) * 256);
  // A newly loaded object starts with both positions equal, so it shows no movement at first.
  EXPECT_EQ(slot.previous_position, slot.world_position);
}

TEST_F(ObjectsInView, DomainsFlagsAndTheCurrentArea) {
  set_current_area(B);
  log_.flag_a = 5;
  log_.flag_b = 6;
  apply({entered(A, 1, 20), entered(B, 1, 20)});
  // The hook still writes 5 and 6 but now returns false, so C must keep zeros.
  log_.flags_known = false;
  apply({entered(C, 1, 21)});
  EXPECT_EQ(find_area_in_view(A)->domain_flag_a, 5);
  EXPECT_EQ(find_area_in_view(B)->domain_flag_b, 6);
  EXPECT_EQ(find_area_in_view(C)->domain_flag_a, 0) << "the domain's information has not come";
  // The first record reaches both A and B, which share domain 20. The second changes only flag b
  // of C.
  apply({flag_changed(2, 20, 7), flag_changed(3, 21, 8)});
  EXPECT_EQ(find_area_in_view(A)->domain_flag_a, 7);
  EXPECT_EQ(find_area_in_view(B)->domain_flag_a, 7);
  EXPECT_EQ(find_area_in_view(C)->domain_flag_a, 0);
  EXPECT_EQ(find_area_in_view(C)->domain_flag_b, 8);
  // Only the first record has an effect: B closes 20, opens 22 and, being the current area,
  // announces it. A is already in domain 20, and the last area is not in view.
  apply({domain_changed(B, 22), domain_changed(A, 20), domain_changed(area_of(9, 9), 23)});
  EXPECT_EQ(get_u32le(find_area_in_view(B)->domain.data()), 22u);
  // Domain 20 is opened twice, once for each area that uses it.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 20", "open 20", "current 20", "open 21", "close 20",
                                                    "open 22", "current 22"}));
  // The current area is not part of what the fixture resets, so it is put back for the tests that
  // follow.
  set_current_area(0);
}

TEST_F(ObjectsInView, TheBudgetStopsAfterTheFirstRecordOfASpentFrame) {
  log_.queued = {entered(A, 1), entered(B, 1), entered(C, 1)};
  log_.now = 600;  // past half of the previous frame
  log_.budget = 500;
  // The clock is already past the budget when the frame begins, yet one record is applied and two
  // wait. Without that minimum a slow frame would make no progress, and the loop in `apply` would
  // not end.
  update_objects_in_view();
  EXPECT_EQ(areas_in_view().used(), 1);
  EXPECT_EQ(object_records_waiting(), 2u);
  log_.now = 0;
  update_objects_in_view();
  EXPECT_EQ(areas_in_view().used(), 3);
}

TEST_F(ObjectsInView, CountsFromOutsideAreDroppedWithoutEffect) {
  object_fixture many{A, 1, 11, {{1}}};
  many.part_count = 33;
  // The three bad records are mixed with a good one: too many slots for B, a part count of 33 and
  // a repeated entry of A. Each is dropped whole, so the object's mesh is not requested either,
  // and A keeps its 4 slots.
  apply({entered(B, max_area_objects + 1), entered(A, 4), loaded(many), entered(A, 9)});
  EXPECT_EQ(areas_in_view().find(B), -1);
  EXPECT_EQ(slot_of(A, 1).object_id, 0u);
  EXPECT_EQ(find_area_in_view(A)->slots.size(), 4u) << "a second entry of the area is dropped";
  EXPECT_EQ(scene_resources().entry_count(), 0u);
}

TEST_F(ObjectsInView, AnimationsParticlesAndAnotherObjectInTheSlot) {
  object_fixture o{A, 1, 12, {{1, 0, 3}}};
  o.animates = 1;
  o.animation = 4;
  apply({entered(A, 2), loaded(o)});
  ASSERT_NE(slot_of(A, 1).animations, nullptr);
  EXPECT_EQ(slot_of(A, 1).animations->changed, 1);
  EXPECT_NE(slot_of(A, 1).animations->references[0].animation, nullptr);
  EXPECT_EQ(slot_of(A, 1).parts[0].has_particle_system, 1);
  EXPECT_EQ(part_emitters_registered(), 1);
  // The particle signature leads to a registered emitter and not to a request, so the log names
  // only the mesh and the animation.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"open 0", "request 0:1", "request 7:4"}));

  // The animation's block is still filled in the record. Clearing the `animates` byte alone is
  // enough to drop the animations and cancel the request.
  o.animates = 0;
  apply({loaded(o)});
  EXPECT_EQ(slot_of(A, 1).animations, nullptr);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"cancel 7:4"}));
  EXPECT_EQ(part_emitters_registered(), 1) << "the reload registered anew and released the old";

  // Object 13 takes the slot without a removal before it, so loading it must also undo what object
  // 12 held: its map entry and its emitter.
  apply({loaded({A, 1, 13, {{1}}})});
  uint16_t area = 0, number = 0;
  EXPECT_EQ(find_object_in_view(12, area, number), -1) << "the slot's former object left the map";
  EXPECT_EQ(find_object_in_view(13, area, number), 0);
  EXPECT_EQ(part_emitters_registered(), 0);
}

TEST_F(ObjectsInView, TheResetReleasesEverything) {
  apply({entered(A, 4), entered(B, 4), loaded({A, 1, 14, {{1, 2}}, {}, identity, 0, 8, 9}),
         loaded({B, 0, 15, {{3}}})});
  // An object record and a built mesh are left pending on purpose, so that the reset runs with
  // work not yet applied.
  log_.queued = {loaded({A, 2, 16, {{5}}})};
  push_built_mesh(1);
  reset_objects_in_view();
  EXPECT_EQ(areas_in_view().used(), 0);
  EXPECT_EQ(object_map_size(), 0u);
  EXPECT_EQ(moving_object_count(), 0u);
  EXPECT_TRUE(object_sounds().records.empty());
  EXPECT_EQ(object_records_waiting(), 0u);
  EXPECT_EQ(scene_resources().entry_count(), 0u);
}

using ObjectsInViewDeath = ObjectsInView;

// `EXPECT_DEATH` runs its statement in a child process, so the tables of this process stay as they
// were. The records are a kind 5 with one byte of content, a kind 6 that does not exist, and two
// bytes that cannot hold the four-byte kind.
TEST_F(ObjectsInViewDeath, BrokenRecordsAreProgramErrors) {
  EXPECT_DEATH(apply({record{5, 0, 0, 0, 1}}), "shorter than its kind");
  EXPECT_DEATH(apply({kind_and_area(6, A)}), "unknown kind");
  EXPECT_DEATH(apply({record{1, 0}}), "without a kind");
}

}  // namespace
}  // namespace tavrin::test
