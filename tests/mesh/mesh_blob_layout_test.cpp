/*
 * Checks where mesh_blob_layout places the sections of a container. The first test uses blobs with
 * zero counts, the second a fixture whose section sizes can be worked out by hand from its counts.
 * Both also tie the layout to the blob's real length.
 */
#include <gtest/gtest.h>

#include "mesh/mesh_blob_layout.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

TEST(MeshBlobLayout, EmptyContainersHaveEmptySections) {
  for (uint8_t version : {0, 1}) {
    // Version 0 is the header alone, and version 1 adds the extension. With zero counts each
    // section is empty and starts at the end of the blob.
    std::vector<uint8_t> blob(version ? mesh_blob_min_length_v1 : mesh_header::size, 0);
    blob[mesh_header::version] = version;
    mesh_layout layout;
    ASSERT_TRUE(mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout));
    for (uint64_t offset : layout.offsets) EXPECT_EQ(offset, blob.size());
  }
  // One byte less cuts into the extension, and the layout must report failure.
  std::vector<uint8_t> short_v1(mesh_blob_min_length_v1 - 1, 0);
  short_v1[mesh_header::version] = 1;
  mesh_layout layout;
  EXPECT_FALSE(mesh_blob_layout(short_v1.data(), uint32_t(short_v1.size()), layout));
}

TEST(MeshBlobLayout, SectionSizesFollowTheCounts) {
  mesh_blob_fixture f;
  f.points = 4;
  f.skinned = true;
  f.groups = {triangle_group(2, 1), triangle_group(1)};
  f.groups[0].polygons[1].textured = true;
  f.groups[1].slot_keys[0] = filled_texture_key(9);
  f.surface43_groups = {1};
  f.joints = 2;
  f.uv_pins = 3;
  const std::vector<uint8_t> blob = f.build();
  mesh_layout l;
  ASSERT_TRUE(mesh_blob_layout(blob.data(), uint32_t(blob.size()), l));
  EXPECT_EQ(l.extension.groups_1, 1u);
  EXPECT_EQ(l.extension.groups_2, 1u);
  // Three triangles give 3 contour counts and 9 point numbers. Just one group names a texture, yet
  // both get a 64-byte record of four keys; no group has a normal key, so that section stays
  // empty.
  const std::pair<int, uint64_t> sizes[] = {
      {section_groups, 2 * 21}, {section_contour_counts, 3}, {section_contour_sizes, 3},
      {section_point_numbers, 9 * 4}, {section_short_points, 0}, {section_points, 4 * 12},
      {section_uv_polygons, 4}, {section_uv_pairs, 3 * 8}, {section_surfaces43, 43},
      {section_skins, 4 * 20}, {section_joints, 2 * 20}, {section_group_normals, 0},
      {section_group_textures, 2 * 64}, {section_uv_pins, 3 * 12}};
  for (auto [section, size] : sizes) EXPECT_EQ(l.section_size(section), size) << "section " << section;
  EXPECT_EQ(l.offsets[section_groups], mesh_blob_min_length_v1);
  EXPECT_EQ(l.end(), blob.size());
}

}  // namespace
}  // namespace tavrin
