// The object walk's slot source bound to the scene: a loaded object reads
// back as a slot view whose part pointers reach the scene's part, the
// object map answers the deferred lists' look-ups, and empty slots read as
// nothing. A part's textures follow the distance the walk measured (the
// level counters and the finer pictures asked for), and a media surface of
// the streaming object, or of the surface key it recorded, shows the
// stream's picture marked for the translucent pass.
#include "app/area_object_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/scene_object_bindings.h"
#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "client/core/preferences.h"
#include "client/core/resource_table_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "foundation/bytes.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_objects.h"
#include "media/media_client.h"
#include "media/media_surface.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"

namespace tavrin::test {
namespace {

// Runs the update step at least once, then again while object records wait, because one pass need
// not take them all. A record that could never be taken would keep this loop running.
void run_frames() {
  do run_update_objects_in_view();
  while (object_records_waiting() > 0);
}

TEST(AreaObjectBindings, ALoadedObjectReadsBackAsASlotViewOfTheScenesParts) {
  bind_scene_objects_in_view();
  bind_area_object_source();
  create_scene_resources({}, {});
  client_resource_table_hooks tables;
  tables.free = free_scene_resources;
  tables.create = [] { create_scene_resources({}, {}); };
  set_client_resource_table_hooks(tables);
  reset_object_views();
  take_object_queue();

  const loader_area area{3, 4};
  uint8_t key[9] = {};
  // This is the only area entered, so the slot source below finds it at index 0.
  put_object_area_enters(area, 4, key);
  uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
  row[cached_object_x] = area.x, row[cached_object_x + 1] = area.y;
  // The object number is also the slot: this record lands in slot 2, where read_slot(0, 2) looks
  // for it, and slot 0 stays empty.
  put_u16le(row + cached_object_nr, 2);
  put_u32le(row + cached_object_id, 900);
  row[cached_object_part_count] = 2;
  for (int part = 0; part < 2; ++part) {
    uint8_t* p = parts + part * cached_part_size;
    // Part 0 gets 1000 and part 1 gets 2000; the differing offsets show below that the parts keep
    // their order.
    put_u16le(p, uint16_t(1000 * (part + 1)));  // east offset of the part
    p[cached_part_options + part_material_at::enabled] = 1;
    p[cached_part_options + part_material_at::colour + 3] = 0x00;  // stored inverted: opaque
  }
  put_object_one_object(row, parts, oash);
  run_frames();

  const area_object_source& source = area_objects_source();
  slot_view view;
  // The three refusals differ: a valid slot that holds nothing, a slot number beyond the area's
  // slots, and an area index beyond the one area entered.
  EXPECT_FALSE(source.read_slot(0, 0, view)) << "an empty slot";
  EXPECT_FALSE(source.read_slot(0, 4, view)) << "past the slots";
  EXPECT_FALSE(source.read_slot(1, 2, view)) << "no such area";
  ASSERT_TRUE(source.read_slot(0, 2, view));
  EXPECT_EQ(view.object_id, 900u);
  ASSERT_EQ(view.parts.size(), 2u);
  EXPECT_FALSE(view.parts[0].has_mesh) << "the mesh has not arrived";
  // Element 12 is the east translation of the placement matrix: 1000 * (1 + 1) for the second
  // part.
  EXPECT_FLOAT_EQ(view.parts[1].placement->m[12], 2000);
  // The record stored 0x00, and the view gives the inverse, 0xFF.
  EXPECT_EQ(view.parts[0].material[part_material_at::colour + 3], 0xFF) << "alpha as drawn";
  *view.parts[1].camera_distance = 1234;
  // The write above went through the view's pointer; reading it back by way of the area's key, x
  // in the low byte and y in the high byte, proves that the view refers to the scene's own part
  // and not to a copy.
  EXPECT_FLOAT_EQ(find_area_in_view(uint16_t(3 | (4 << 8)))->slots[2].parts[1].camera_distance, 1234);

  uint16_t found_area = 0, number = 0;
  ASSERT_TRUE(source.find_object(900, found_area, number));
  EXPECT_EQ(number, 2);
  EXPECT_FALSE(source.find_object(901, found_area, number));

  // The loader tables, object map, scene resources and hooks are shared by the whole process, so
  // they are put back for the tests that follow.
  reset_object_loader_tables();
  run_reset_object_map();
  clear_domain_table();
  free_scene_resources();
  take_stand_in_calls();
  set_client_object_step_hooks({});
  set_client_resource_table_hooks({});
  set_objects_side_hooks({});
  set_area_object_source({});
}

// Only the first byte differs between signatures, which is enough to tell the mesh (40) from the
// picture (41).
resource_signature sig(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

// Two different handles, so that a group's base texture shows whether it came from the resource
// cache or from the stream.
constexpr gpu_handle picture_texture = 77, stream_texture = 555;
constexpr uint8_t mesh_sign = 40, picture_sign = 41;

// Object 900 in slot 2 of area (3, 4) with one part: a mesh of one group
// with one texture; part flags as given.
class AreaObjectSurfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    bind_scene_objects_in_view();
    bind_area_object_source();
    make_cache();
    client_resource_table_hooks tables;
    tables.free = free_scene_resources;
    // The lambda captures nothing and reaches the fixture through `current`, which it reads when
    // it runs. The pointer therefore has to be set before anything makes the loader create its
    // tables anew.
    tables.create = [] { current->make_cache(); };
    set_client_resource_table_hooks(tables);
    current = this;
    reset_object_views();
    take_object_queue();
    // This is the 10 that ends the level formula in the distance test.
    area_objects().pixel_size_exponent = 10;
    set_preference_u32(preference::texture_resolution, 12);
    set_media_surface_state_for_test(-1, 0);
    set_media_surface_key(-1);
  }
  void TearDown() override {
    reset_object_loader_tables();
    run_reset_object_map();
    clear_domain_table();
    free_scene_resources();
    take_stand_in_calls();
    set_client_object_step_hooks({});
    set_client_resource_table_hooks({});
    set_objects_side_hooks({});
    set_area_object_source({});
    // The walk's state is global too; without this, the pixel size exponent set above would reach
    // later tests.
    area_objects() = area_objects_state{};
    set_media_surface_state_for_test(-1, 0);
    set_media_surface_key(-1);
  }

  // Builds the cache over fake GPU calls: each texture made gets the same handle, whatever its
  // picture or level, so the tests tell levels apart by the requests and the part's level list
  // instead.
  void make_cache() {
    resource_gpu_hooks gpu;
    gpu.create_vertex_buffer = [](const uint8_t*, int32_t, bool) { return uint64_t(1); };
    gpu.create_texture = [](const rgba_image&, bool) { return uint64_t(picture_texture); };
    resource_request_hooks requests;
    requests.request = [this](uint8_t kind, uint8_t level, const uint8_t s[16], uint8_t) {
      // Requests for the mesh or of another kind are passed over, so the list holds just the
      // levels asked for the one picture.
      if (kind == 1 && s[0] == picture_sign) levels_asked_.push_back(level);
    };
    create_scene_resources(gpu, requests);
  }

  // Brings the object in by two stages: first its record through the loader's queue, then the mesh
  // and the level 0 picture straight into the cache. The mesh signature in the part and the
  // picture signature in the mesh link the three. The media test calls this again for the same
  // slot to change the part's flags.
  void load(uint32_t object_id, uint16_t part_flags) {
    const loader_area area{3, 4};
    uint8_t key[9] = {};
    put_object_area_enters(area, 4, key);
    uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
    row[cached_object_x] = area.x, row[cached_object_x + 1] = area.y;
    put_u16le(row + cached_object_nr, 2);
    put_u32le(row + cached_object_id, object_id);
    row[cached_object_part_count] = 1;
    parts[cached_part_mesh_sign] = mesh_sign;
    parts[cached_part_options + part_material_at::enabled] = 1;
    put_u16le(parts + cached_part_options + part_material_at::flags, part_flags);
    put_object_one_object(row, parts, oash);
    run_frames();
    resource_record mesh;
    mesh.kind = record_mesh_built;
    mesh.signature = sig(mesh_sign);
    mesh.mesh.groups.resize(1);
    // This is the 4 that begins the level formula.
    mesh.mesh.groups[0].texture_scale_exponent = 4;
    mesh.mesh.texture_signatures.resize(1);
    mesh.mesh.texture_signatures[0].role[0] = sig(picture_sign);
    scene_resources().complete_resource(mesh);
    picture_arrives(0);
  }

  void picture_arrives(uint8_t level) {
    resource_record r;
    r.kind = record_texture_decoded;
    r.signature = sig(picture_sign);
    r.level = level;
    r.picture_flag_b = 12;
    r.picture.width = r.picture.height = 1;
    // One pixel of four bytes, matching the width and height of 1.
    r.picture.pixels.assign(4, 0);
    scene_resources().complete_resource(r);
  }

  // The shift binds before the or: 3 | 1024 gives the area key 1027.
  object_part& part() { return find_area_in_view(uint16_t(3 | 4 << 8))->slots[2].parts[0]; }

  // Reading the slot is the act under test: it also picks the texture level and sends the
  // requests. A missing group yields a default view, so a failed check is reported without
  // indexing an empty list.
  group_view read_group() {
    slot_view view;
    EXPECT_TRUE(area_objects_source().read_slot(0, 2, view));
    EXPECT_EQ(view.groups.size(), 1u);
    return view.groups.empty() ? group_view{} : view.groups[0];
  }

  static AreaObjectSurfaces* current;
  std::vector<uint8_t> levels_asked_;
};

AreaObjectSurfaces* AreaObjectSurfaces::current = nullptr;

TEST_F(AreaObjectSurfaces, TheTextureLevelFollowsTheMeasuredDistance) {
  load(900, 0);
  EXPECT_EQ(read_group().textures.base, picture_texture);
  EXPECT_TRUE(part().texture_levels[0].empty()) << "not measured yet: no level held";
  struct distance_case {
    float camera_distance;  // mm
    int32_t level;
  };
  // level = 4 + 2 - exponent(distance) + 10, at most 12.
  const distance_case cases[] = {{10.0f, 12}, {1000.0f, 7}, {8000.0f, 4}, {64000.0f, 1}, {5.0e6f, 0}};
  // The expected levels fit an exponent of floor(log2(distance)): 1000 mm gives 9, so 16 - 9 = 7.
  // At 10 mm the result 13 is cut to 12, and at 5.0e6 mm the result -6 is raised to 0.
  for (const distance_case& c : cases) {
    SCOPED_TRACE(c.camera_distance);
    levels_asked_.clear();
    part().camera_distance = c.camera_distance;
    const group_view g = read_group();
    EXPECT_EQ(g.textures.base, picture_texture);
    EXPECT_FALSE(g.media_picture);
    ASSERT_EQ(part().texture_levels[0].size(), 1u);
    EXPECT_EQ(part().texture_levels[0][0], c.level);
    // Only the first case asks for a picture. Its level 12 arrives at the end of that round, and
    // the lower levels wanted afterwards cause no request, so the 10 mm case has to stay first.
    EXPECT_EQ(levels_asked_, c.level == 12 ? std::vector<uint8_t>{12} : std::vector<uint8_t>{});
    picture_arrives(12);
  }
}

TEST_F(AreaObjectSurfaces, MediaSurfacesShowTheStreamTranslucent) {
  struct media_case {
    const char* what;
    uint16_t part_flags;
    int32_t current_object;
    gpu_handle stream;
    int32_t key_before;  // the media surface key the player holds
    bool shows;
    // Kept apart from `shows` because the second case asks for an update while there is still no
    // stream picture to show.
    bool update_asked;
  };
  // The key names area 1027 and slot 2, where load() puts the object; `here + 1` in the fourth
  // case is thus a key that does not match.
  const int32_t here = media_surface_key_of(uint16_t(3 | 4 << 8), 2);
  const media_case cases[] = {
      {"the streaming object's media surface", media_surface_flag, 900, stream_texture, -1, true, true},
      {"no picture yet: asked for, drawn as usual", media_surface_flag, 900, 0, -1, false, true},
      {"another object streams, this surface's key recorded", media_surface_flag, 901, stream_texture, here, true, true},
      {"another object streams elsewhere", media_surface_flag, 901, stream_texture, here + 1, false, false},
      {"not a media surface", 0, 900, stream_texture, -1, false, false},
  };
  for (const media_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Flags are part of the loaded record, so each case loads the object afresh before setting the
    // player's state.
    load(900, c.part_flags);
    set_media_surface_state_for_test(c.current_object, c.stream);
    set_media_surface_key(c.key_before);
    const group_view g = read_group();
    EXPECT_EQ(g.media_picture, c.shows);
    EXPECT_EQ(g.textures.base, c.shows ? stream_texture : picture_texture);
    EXPECT_EQ(media_texture_update_requested_for_test(), c.update_asked);
    // The key is expected to be recorded only when this object streams and its part is a media
    // surface; the second case shows that this does not wait for a picture.
    if (c.current_object == 900 && c.part_flags) {
      EXPECT_EQ(media_surface_key(), here) << "the key recorded";
    }
  }
}

}  // namespace
}  // namespace tavrin::test
