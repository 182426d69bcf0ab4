// The scene over the real transport: a server process holds what a scripted
// builder stored and built in area (0, 0); a full-client core process
// (scene_wire_client) logs in there and
//   - acquires a stored mesh, picture and animation, asked for at priority 0
//     and made GPU objects on its surfaceless render thread;
//   - loads an area of 200 objects into its collision world, each
//     collision mesh fetched and built once, the area ready for walking, and
//     the registry empty once the avatar went far away;
//   - draws an area of 50 objects of 1 to 4 parts with two pictures, and
//     draws a moved object and a recoloured part 10 frames after they
//     reached its cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "images/image_reader.h"
#include "tests/app/scene_wire/scene_wire_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/app/scene_wire/goldens";
// The horizon's row may round either way from one run to the next.
constexpr golden_tolerance picture_tolerance{16, 0.01};

TEST_F(SceneOverTheWire, StoredResourcesAreRequestedAtPriorityZeroAndBecomeGpuObjects) {
  ASSERT_NO_FATAL_FAILURE(start_home_world());
  const bytes animation = store(animation_container_kind, two_frame_animation());
  const bytes picture = store(texture_container_kind, checker_picture(64, 0xD04020, 0xF0E0A0));
  const bytes mesh = store(mesh_container_kind, box_mesh({-500, 0, -500}, {500, 1000, 500}, texture_key(picture)));
  ASSERT_TRUE(holds(animation_container_kind, animation)) << server_.trace_of_this_start();
  ASSERT_TRUE(holds(texture_container_kind, picture)) << server_.trace_of_this_start();
  ASSERT_TRUE(holds(mesh_container_kind, mesh)) << server_.trace_of_this_start();

  ASSERT_NO_FATAL_FAILURE(start_client({"resources", hex_of(mesh), hex_of(picture), hex_of(animation)}));
  ASSERT_TRUE(client_says("done")) << client_report();
  std::map<std::string, std::vector<std::string>> requests;  // signature -> kind, level, priority
  size_t request_lines = 0;
  for (const auto& words : lines_of("request")) {
    ASSERT_EQ(words.size(), 4u);
    requests[words[3]] = {words[0], words[1], words[2]};
    ++request_lines;
  }
  EXPECT_EQ(request_lines, 3u) << "one request each\n" << client_report();
  ASSERT_EQ(requests.count(hex_of(mesh)), 1u) << client_report();
  ASSERT_EQ(requests.count(hex_of(picture)), 1u) << client_report();
  ASSERT_EQ(requests.count(hex_of(animation)), 1u) << client_report();
  EXPECT_EQ(requests[hex_of(mesh)], (std::vector<std::string>{"0", "1", "0"})) << "the drawable mesh, priority 0";
  EXPECT_EQ(requests[hex_of(picture)][0], "1");
  EXPECT_EQ(requests[hex_of(picture)][2], "0");
  EXPECT_EQ(requests[hex_of(animation)][0], "7");
  EXPECT_EQ(requests[hex_of(animation)][2], "0");
  ASSERT_EQ(lines_of("mesh").size(), 1u);
  EXPECT_EQ(lines_of("mesh")[0], (std::vector<std::string>{"36", "1"})) << "12 triangles in one vertex buffer";
  EXPECT_EQ(lines_of("texture")[0], std::vector<std::string>{"1"});
  EXPECT_EQ(lines_of("animation")[0], std::vector<std::string>{"1"});
  EXPECT_EQ(client_status(), 0) << client_report();
}

TEST_F(SceneOverTheWire, EveryCollisionMeshArrivesOnceAndTheAreaBecomesReadyThenEmpties) {
  ASSERT_NO_FATAL_FAILURE(start_home_world());
  const area_meshes m = store_area_meshes();
  constexpr uint32_t objects = 200;
  for (uint32_t i = 0; i < objects; ++i) {
    const uint16_t east = uint16_t(4000 + 3000 * (i % 20)), north = uint16_t(4000 + 3000 * (i / 20));
    const std::vector<bytes> parts(m.meshes.begin(), m.meshes.begin() + 1 + i % 4);
    ASSERT_NE(build_object(east, 0, north, parts), 0u) << "object " << i << "\n" << server_.trace_of_this_start();
  }
  ASSERT_TRUE(await_parts()) << server_.trace_of_this_start();

  ASSERT_NO_FATAL_FAILURE(start_client({"collision", std::to_string(objects)}));
  ASSERT_TRUE(client_says("done")) << client_report();
  EXPECT_EQ(lines_of("placed")[0], std::vector<std::string>{std::to_string(objects)}) << client_report();
  EXPECT_EQ(lines_of("ready")[0], std::vector<std::string>{"1"}) << "the area is ready for walking";
  std::set<std::string> expected, seen;
  for (const bytes& s : m.meshes) expected.insert(hex_of(s));
  for (const auto& words : lines_of("mesh")) {
    ASSERT_EQ(words.size(), 3u);
    seen.insert(words[0]);
    EXPECT_EQ(words[1], "1") << "requested once: " << words[0];
    EXPECT_EQ(words[2], "1") << "built once: " << words[0];
  }
  EXPECT_EQ(seen, expected) << "the collision meshes of the objects' parts";
  EXPECT_EQ(lines_of("left")[0], std::vector<std::string>{"1"}) << client_report();
  EXPECT_EQ(lines_of("registry")[0], std::vector<std::string>{"0"}) << "the registry empties after leaving";
  EXPECT_EQ(client_status(), 0) << client_report();
}

rgba_image picture_file(const std::filesystem::path& path) {
  const std::string data = read_text(path);
  rgba_image picture;
  load_image_from_memory(reinterpret_cast<const uint8_t*>(data.data()), data.size(), picture);
  return picture;
}

TEST_F(SceneOverTheWire, TheAreaIsDrawnAndFollowsAMoveAndARecolour) {
  ASSERT_NO_FATAL_FAILURE(start_home_world());
  const area_meshes m = store_area_meshes();
  constexpr uint32_t objects = 50;
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < objects; ++i) {
    const uint16_t east = uint16_t(26000 + 2500 * (i % 10)), north = uint16_t(36000 + 2500 * (i / 10));
    const std::vector<bytes> parts(m.meshes.begin(), m.meshes.begin() + 1 + i % 4);
    ids.push_back(build_object(east, 0, north, parts));
    ASSERT_NE(ids.back(), 0u) << "object " << i << "\n" << server_.trace_of_this_start();
  }
  ASSERT_TRUE(await_parts()) << server_.trace_of_this_start();

  ASSERT_NO_FATAL_FAILURE(start_client({"picture", std::to_string(objects)}));
  ASSERT_TRUE(client_says("first")) << client_report();
  EXPECT_TRUE(matches_golden(picture_file(client_folder_ / "first.png"), goldens / "area_objects.png",
                             picture_tolerance));

  // The two objects in the middle of the front row: object 4 comes 2 m
  // nearer, the crate of object 5 turns green.
  const uint32_t moved = ids[4], recoloured = ids[5], green = 0x30C040;
  builder.send(6, move_in_home_area(moved, 36000, 0, 34000));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_MOVE_OBJECTS_STATIC).empty()) << server_.trace_of_this_start();
  builder.send(6, recolour_part(recoloured, 0, green));
  ASSERT_FALSE(builder_receives(EVENT_TYPE_UPDATE_MESH_OPTION).empty()) << server_.trace_of_this_start();
  {
    std::ofstream(client_folder_ / "changes.tmp")
        << moved << " 34000 " << recoloured << " 0 " << std::hex << green << "\n";
  }
  std::filesystem::rename(client_folder_ / "changes.tmp", client_folder_ / "changes");
  ASSERT_TRUE(client_says("second")) << client_report();
  const rgba_image second = picture_file(client_folder_ / "second.png");
  EXPECT_TRUE(matches_golden(second, goldens / "area_objects_changed.png", picture_tolerance));
  const rgba_image first = picture_file(client_folder_ / "first.png");
  size_t changed_pixels = 0;
  ASSERT_EQ(first.pixels.size(), second.pixels.size());
  difference_picture(second, first, picture_tolerance.channel, changed_pixels);
  EXPECT_GT(double(changed_pixels), picture_tolerance.fraction * double(first.width * first.height))
      << "the changes show beyond the tolerance";
  EXPECT_EQ(client_status(), 0) << client_report();
}

}  // namespace
}  // namespace tavrin::test
