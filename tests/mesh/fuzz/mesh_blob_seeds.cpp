// Writes the fuzz target's seed blobs into the folder given as argument
// (emptied first): valid containers in every form the builder knows.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Builds valid mesh blobs and writes each to its own numbered file as a starting point for
// fuzzing. Two are bare minimum-length blobs made by hand, one for each version; the others come
// from the fixture builder. One full fixture is built three times with its flags changed in
// between, so the order of those assignments decides which forms come out.
std::vector<std::vector<uint8_t>> seed_blobs() {
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<uint8_t> empty_v0(mesh_header::size, 0);
  std::vector<uint8_t> empty_v1(mesh_blob_min_length_v1, 0);
  empty_v1[mesh_header::version] = mesh_blob_version_1;
  blobs.push_back(empty_v0);
  blobs.push_back(empty_v1);
  blobs.push_back(mesh_blob_naming_textures({filled_texture_key(1), filled_texture_key(2)}));

  mesh_blob_fixture full;
  full.points = 12;
  full.skinned = true;
  full.radius = 700;
  full.groups = {triangle_group(3, 1, filled_texture_key(1)), triangle_group(2, 0, filled_texture_key(2))};
  // The three polygons have 4, 3 and 5 corners and use points 0 to 11 once each, which is why the
  // fixture needs 12 points.
  full.groups[0].polygons.push_back(fixture_polygon{{{0, 1, 2, 3}, {4, 5, 6}, {7, 8, 9, 10, 11}}, true});
  full.groups[1].polygons[1].textured = true;
  full.groups[1].normal_key = filled_texture_key(3);
  full.groups[0].slot_keys[3] = filled_texture_key(4);
  full.surface71_groups = {0, 1};
  full.surface43_groups = {1};
  full.surface10_groups = {0};
  full.joints = 2;
  full.seams = 1;
  full.uv_maps = 1;
  full.uv_pins = 1;
  blobs.push_back(full.build());
  full.skinned = false;
  full.short_forms = true;
  blobs.push_back(full.build());
  full.skinned = true;
  blobs.push_back(full.build());

  mesh_blob_fixture v0;
  v0.version = mesh_blob_version_0;
  v0.groups = {triangle_group(2, 1), triangle_group(1)};
  v0.surface10_groups = {1};
  blobs.push_back(v0.build());
  return blobs;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  // Deletes everything in the folder named, so stale seeds can't remain; never point it at a
  // folder with other content.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const auto& blob : tavrin::seed_blobs()) {
    std::ofstream out(folder / ("seed" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    // A file that couldn't be opened also ends here, with exit code 1; a wrong argument count
    // gives 2.
    if (!out) return 1;
  }
  return 0;
}
