/*
 * Runs the resource reports against a made-up scene and checks the lists and dialog notes they
 * produce. The source callbacks read the global fake_world, so a case fills that world, requests a
 * kind of report and then serves the requests. Serving pulls areas, objects, parts and avatars
 * through the callbacks, adds entries to the lists and sends a note per finished report. The
 * fixture replaces the world and resets the reports before each case, since both outlive a single
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/passes/resource_reports.h"

namespace tavrin {
namespace {

// A small scene: one area (3, 4) at level 0 with object slots, and avatars
// with worn parts in chosen slots.
struct fake_part {
  report_texture texture;  // shared by every group and role 0
  // Three places per group: group 0 starts at index 0 and group 1 at index 3. A null pointer means
  // no texture there.
  const report_texture* textures[6] = {};
  // Level held by each of the two groups; a negative value keeps the group out of the texture
  // list, while 0 counts as held.
  int32_t levels[2] = {};
  bool lit = false;
  uint8_t colour[3] = {255, 255, 255};
  uint16_t range = 10;
  vec3 translation;
};
// The scene behind the callbacks. Area objects sit in slots by index, and each avatar has 32 worn
// slots that start out empty.
struct fake_world {
  std::vector<std::vector<fake_part>> slots;  // empty slot: no parts
  struct avatar {
    std::u16string name;
    vec3 translation;
    std::vector<std::vector<fake_part>> worn = std::vector<std::vector<fake_part>>(32);
  };
  std::vector<avatar> avatars;
  report_texture shared{3, 1, 4096, 2};
  // Dialog and value of each notification, in the order they arrived.
  std::vector<std::pair<int32_t, int32_t>> notes;
};
fake_world w;

// Hands out pointers into p for textures and levels, so p must stay in place while the report
// reads them. Parts stored in the global world do, as long as its vectors are not changed during
// serving.
void fill_part(fake_part& p, report_part& out) {
  out.mesh_groups = true;
  out.group_count = 2;
  out.textures = p.textures;
  out.levels[0] = p.levels;
  out.level_count[0] = 2;
  out.material_enabled = p.lit;
  std::memcpy(out.light_colour, p.colour, 3);
  out.light_range = p.range;
  out.translation = p.translation;
}

// Builds the callbacks for one area and its avatars. They look at the world when called, not when
// installed, so a case can fill the scene after the fixture has set the source.
report_source fake_source() {
  report_source s;
  s.area_count = [] { return int32_t(1); };
  s.read_area = [](int32_t, report_area& out) {
    out.area[0] = 3;
    out.area[1] = 4;
    out.slot_count = int32_t(w.slots.size());
    return true;
  };
  // An empty slot is still read successfully and only says it is not occupied. Ids are 500 plus
  // the slot, so slot 2 reports 502 and an id can be traced back to its place.
  s.read_object = [](int32_t, int32_t slot, report_object& out) {
    out.occupied = !w.slots[size_t(slot)].empty();
    out.object_id = uint32_t(500 + slot);
    out.part_count = int32_t(w.slots[size_t(slot)].size());
    return true;
  };
  s.read_part = [](int32_t, int32_t slot, int32_t part, report_part& out) {
    fill_part(w.slots[size_t(slot)][size_t(part)], out);
    return true;
  };
  s.avatar_count = [] { return int32_t(w.avatars.size()); };
  s.read_avatar = [](int32_t v, report_avatar& out) {
    // Points into the avatar's own string, which has to live until the report has copied the name.
    out.name = w.avatars[size_t(v)].name.c_str();
    out.area[0] = 3;
    out.area[1] = 4;
    out.translation = w.avatars[size_t(v)].translation;
    return true;
  };
  s.worn_part_count = [](int32_t v, int32_t k) { return int32_t(w.avatars[size_t(v)].worn[size_t(k)].size()); };
  s.read_worn_part = [](int32_t v, int32_t k, int32_t i, report_part& out) {
    fill_part(w.avatars[size_t(v)].worn[size_t(k)][size_t(i)], out);
    return true;
  };
  // The camera stands at the origin of the same area as all objects and avatars, so distances
  // follow directly from their translations.
  s.camera = [](report_camera& out) {
    out.area[0] = 3;
    out.area[1] = 4;
    out.position = {0, 0, 0};
    return true;
  };
  s.notify_dialog = [](int32_t dialog, int32_t value) { w.notes.push_back({dialog, value}); };
  return s;
}

// Gives both groups the same texture object, which lets a case check that sharing doesn't merge
// entries. The address stays valid when the fixture assigns a new world, because w itself is not
// moved.
fake_part textured_part(int32_t level0, int32_t level1) {
  fake_part p;
  p.textures[0] = &w.shared;  // group 0, role 0
  p.textures[3] = &w.shared;  // group 1, role 0
  p.levels[0] = level0;
  p.levels[1] = level1;
  return p;
}

class ResourceReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world is emptied first so that nothing from the case before can be picked up by the new
    // source.
    w = fake_world{};
    reset_resource_reports_for_test();
    set_report_source(fake_source());
  }
  void TearDown() override { reset_resource_reports_for_test(); }
};

TEST_F(ResourceReports, ASharedTextureIsListedPerPartAndLevelHeld) {
  // Levels 2 and -1 give one entry for slot 0, the empty slot 1 gives none, and 0 and 1 give two
  // for slot 2: three in all.
  w.slots = {{textured_part(2, -1)}, {}, {textured_part(0, 1)}};
  request_resource_report(report_textures);
  serve_resource_reports();
  const auto& list = resource_report_lists().textures;
  ASSERT_EQ(list.count, 3u) << "a negative level counter is skipped";
  EXPECT_EQ(list.entries[0].object_id, 500u);
  EXPECT_EQ(list.entries[0].level_held, 2);
  // The object number is the slot index, so it skips the empty slot and goes from 0 to 2.
  EXPECT_EQ(list.entries[1].object_number, 2);
  EXPECT_EQ(list.entries[1].group_index, 0);
  EXPECT_EQ(list.entries[2].group_index, 1);
  EXPECT_EQ(list.entries[2].level_held, 1);
  for (uint32_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.entries[i].users, 2);
    EXPECT_EQ(list.entries[i].area[0], 3);
    EXPECT_EQ(list.entries[i].label_set, 0);
    EXPECT_EQ(list.entries[i].label[0], 0);
  }
  EXPECT_FALSE(resource_report_pending(report_textures));
  EXPECT_EQ(w.notes, (std::vector<std::pair<int32_t, int32_t>>{{27, 100}}));
}

TEST_F(ResourceReports, WornEntriesAreLabelledWithTheNameAndSlotPlusOne) {
  w.avatars.resize(2);
  // The name has more than 20 characters; the cut falls before the "e" of "name".
  w.avatars[0].name = u"Averyveryverylongname_cut";
  w.avatars[0].worn[0] = {textured_part(1, -1)};
  // Worn slot 4 becomes "att 5", and this avatar is left without a name on purpose.
  w.avatars[1].worn[4] = {textured_part(1, -1)};
  request_resource_report(report_textures);
  serve_resource_reports();
  const auto& list = resource_report_lists().textures;
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.entries[0].label, "Averyveryverylongnam,att 1") << "20 characters of the name";
  EXPECT_STREQ(list.entries[1].label, ",att 5") << "no name: the label starts with the comma";
  EXPECT_EQ(list.entries[0].kind, 1u);
  EXPECT_EQ(list.entries[0].label_set, 1);
  EXPECT_EQ(list.entries[0].object_id, 0u);
}

TEST_F(ResourceReports, UnlitPartsAreNotReported) {
  struct light_case {
    bool enabled;
    uint8_t red;
    uint16_t range;
    bool listed;
  };
  // Just the first row passes: the others fail on range 0, on a black colour and on the
  // switched-off light in turn.
  const light_case cases[] = {{true, 255, 10, true}, {true, 255, 0, false}, {true, 0, 10, false}, {false, 255, 10, false}};
  for (const light_case& c : cases) {
    w.slots.clear();
    fake_part p;
    p.lit = c.enabled;
    p.colour[0] = c.red;
    p.colour[1] = p.colour[2] = 0;
    p.range = c.range;
    // A 3-4-5 triangle, so the distance from the camera is a round 5000.
    p.translation = {3000, 0, 4000};
    w.slots = {{p}};
    // The list is emptied by hand so that each row counts its own entries alone.
    resource_report_lists().lights.count = 0;
    request_resource_report(report_lights);
    serve_resource_reports();
    const auto& list = resource_report_lists().lights;
    ASSERT_EQ(list.count, c.listed ? 1u : 0u) << int(c.enabled) << " " << int(c.red) << " " << c.range;
    if (c.listed) {
      EXPECT_FLOAT_EQ(list.entries[0].distance, 5000.0f);
    }
  }
}

TEST_F(ResourceReports, AllLightsOfAWornObjectReportTheAvatarsDistance) {
  w.avatars.resize(1);
  w.avatars[0].name = u"Ann";
  w.avatars[0].translation = {0, 0, 2000};
  fake_part a, b;
  a.lit = b.lit = true;
  // Far from the avatar on purpose: if the part's own place were used, this light would report
  // about 50000 and not 2000.
  a.translation = {50000, 0, 0};
  w.avatars[0].worn[2] = {a, b};
  request_resource_report(report_lights);
  serve_resource_reports();
  const auto& list = resource_report_lists().lights;
  ASSERT_EQ(list.count, 2u);
  EXPECT_FLOAT_EQ(list.entries[0].distance, 2000.0f);
  EXPECT_FLOAT_EQ(list.entries[1].distance, 2000.0f);
  EXPECT_STREQ(list.entries[1].label, "Ann,att 3");
  EXPECT_EQ(std::u16string(list.entries[1].name), u"Ann");
  EXPECT_EQ(w.notes, (std::vector<std::pair<int32_t, int32_t>>{{32, 100}}));
}

TEST_F(ResourceReports, ARequestNotServedStaysPendingAndListsGrowBy256) {
  // Asking only marks the report as pending; the work and the note wait for
  // serve_resource_reports().
  request_resource_report(report_particles);
  EXPECT_TRUE(resource_report_pending(report_particles)) << "no frame in the world yet";
  // One more than 256 entries, so the second block is needed: the storage becomes 512 while count
  // stays at the 257 in use.
  for (int i = 0; i < 257; ++i) add_sound_report(resource_report_entry{});
  EXPECT_EQ(resource_report_lists().sounds.count, 257u);
  EXPECT_EQ(resource_report_lists().sounds.entries.size(), 512u);
  serve_resource_reports();
  EXPECT_FALSE(resource_report_pending(report_particles));
  EXPECT_EQ(w.notes, (std::vector<std::pair<int32_t, int32_t>>{{35, 100}}));
}

TEST_F(ResourceReports, EmittersAndSoundsGiveDistancesInWorldUnits) {
  // Starts from the usual source and adds emitters and sounds, which fake_source() leaves unset,
  // then replaces the one installed by the fixture.
  report_source s = fake_source();
  s.emitter_count = [] { return int32_t(1); };
  s.read_emitter = [](int32_t, report_emitter& out) {
    out.object_id = 9;
    // Comes back as 3, so the higher part of the number does not reach the list.
    out.part_index = 0x1203;
    out.distance_m = 2.5f;
    out.live_particles = 40;
    return true;
  };
  s.sound_count = [] { return int32_t(1); };
  s.read_sound = [](int32_t, report_sound& out) {
    out.object_id = 8;
    out.distance_m = 1.5f;
    out.radius = 30;
    return true;
  };
  set_report_source(s);
  request_resource_report(report_particles);
  request_resource_report(report_sounds_kind);
  serve_resource_reports();
  const auto& p = resource_report_lists().particles;
  ASSERT_EQ(p.count, 1u);
  EXPECT_EQ(p.entries[0].part_index, 3);
  // Sources give metres and the lists hold millimetres: 2.5 becomes 2500, and 1.5 below becomes
  // 1500.
  EXPECT_FLOAT_EQ(p.entries[0].distance, 2500.0f);
  EXPECT_EQ(p.entries[0].value, 40u);
  const auto& so = resource_report_lists().sounds;
  ASSERT_EQ(so.count, 1u);
  EXPECT_FLOAT_EQ(so.entries[0].distance, 1500.0f);
  EXPECT_EQ(so.entries[0].value, 30u);
  // Both requests are served by the one call, with a separate note for each.
  EXPECT_EQ(w.notes, (std::vector<std::pair<int32_t, int32_t>>{{35, 100}, {36, 100}}));
}

}  // namespace
}  // namespace tavrin
