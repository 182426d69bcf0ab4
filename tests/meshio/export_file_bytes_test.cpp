// The bytes the three writers give for a fixed set of meshes, pinned by
// their signatures: polygons of three to nine corners, holes, corners that
// name one point twice, textured polygons, both point forms, skinned and
// static parts. A change to how the reader walks a mesh must keep every
// byte of every file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/signature.h"
#include "geometry/math3d.h"
#include "meshio/collada_writer.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_text_file.h"
#include "meshio/glb_writer.h"
#include "meshio/obj_writer.h"
#include "tests/meshio/export_fixture.h"

namespace tavrin {
namespace {

std::string signature_hex(const std::vector<uint8_t>& bytes) {
  signature s;
  compute_signature(bytes.data(), bytes.size(), s);
  std::string hex;
  char two[3];
  for (uint8_t b : s.bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// Binary mode keeps line ends as they are on disk, which the signatures depend on. A file that
// cannot be opened gives an empty vector rather than an error, so the caller checks the size.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A mesh of `points` random points and groups of random polygons: outlines
// of 3..9 corners, some with a hole, some naming a point twice, some
// textured.
std::vector<uint8_t> random_mesh(std::mt19937& random, bool short_forms, bool skinned) {
  mesh_blob_fixture f;
  f.short_forms = short_forms;
  f.skinned = skinned;
  f.points = 40;
  // A draw modulo the span, less half of it, gives -10000..9999 for the short form and
  // -200000..199999 for the long one. Using the generator's own output, and not a library
  // distribution, keeps the meshes the same under every standard library. An added or removed draw
  // would shift the later ones and so change the pinned bytes.
  const int32_t span = short_forms ? 20000 : 400000;
  for (uint32_t p = 0; p < f.points; ++p)
    f.coordinates.push_back({int32_t(random() % span) - span / 2, int32_t(random() % span) - span / 2,
                             int32_t(random() % span) - span / 2});
  const auto any_point = [&] { return uint32_t(random() % f.points); };
  for (int g = 0; g < 20; ++g) {
    fixture_group group;
    group.flags = uint8_t(g == 0);
    group.key = filled_texture_key(uint8_t(1 + g % 2));
    for (int k = 0; k < 8; ++k) {
      fixture_polygon polygon;
      std::vector<uint32_t> outline;
      const size_t corners = 3 + random() % 7;
      while (outline.size() < corners) outline.push_back(any_point());
      // Polygons 1 and 5 of a group. With 3 corners the last becomes a copy of its neighbour,
      // corner 1; with 9 corners, corner 8 copies corner 4, and the outline touches itself midway.
      if (k % 4 == 1) outline[corners - 1] = outline[0 + corners / 2];  // one point twice
      polygon.contours.push_back(outline);
      if (k % 4 == 2) polygon.contours.push_back({any_point(), any_point(), any_point()});  // a hole
      polygon.textured = k % 3 == 0;
      group.polygons.push_back(polygon);
    }
    f.groups.push_back(group);
  }
  return f.build();
}

// A grid of quads over both point forms' ranges.
std::vector<uint8_t> grid_mesh() {
  mesh_blob_fixture f;
  constexpr uint32_t side = 12;
  f.points = (side + 1) * (side + 1);
  // Points go row by row, so column i of row j has the number j * 13 + i, which the quads below
  // rely on.
  for (uint32_t j = 0; j <= side; ++j)
    for (uint32_t i = 0; i <= side; ++i)
      f.coordinates.push_back({int32_t(i) * 3000, int32_t((i * 7 + j * 13) % 500), int32_t(j) * 3000});
  // Three groups of four rows cover the twelve rows of quads; a change to `side` needs a change
  // here too.
  for (uint32_t g = 0; g < 3; ++g) {
    fixture_group group;
    for (uint32_t j = g * 4; j < g * 4 + 4; ++j)
      for (uint32_t i = 0; i < side; ++i) {
        // The corners go round the quad: for i = 0 and j = 0 they are 0, 1, 14, 13.
        const uint32_t a = j * (side + 1) + i;
        group.polygons.push_back(fixture_polygon{{{a, a + 1, a + side + 2, a + side + 1}}, (i + j) % 2 == 0});
      }
    f.groups.push_back(group);
  }
  return f.build();
}

// Polygons of 40 corners: one plain, one with a hole, one naming a point
// twice.
std::vector<uint8_t> large_polygon_mesh() {
  mesh_blob_fixture f;
  constexpr uint32_t ring = 40;
  // Points 0..39 are the disc, 40..79 the wide ring and 80..82 the hole's triangle.
  f.points = 2 * ring + 3;
  for (uint32_t p = 0; p < ring; ++p) {
    const double angle = 6.283185307179586 * p / ring;
    f.coordinates.push_back(
        {int32_t(50000 * std::cos(angle)), int32_t(50000 * std::sin(angle)), int32_t(p * 37 % 900)});
  }
  for (uint32_t p = 0; p < ring; ++p) {
    const double angle = 6.283185307179586 * p / ring;
    f.coordinates.push_back({int32_t(90000 * std::cos(angle)), 70000, int32_t(90000 * std::sin(angle))});
  }
  f.coordinates.push_back({-5000, -5000, 100});
  f.coordinates.push_back({5000, -5000, 100});
  f.coordinates.push_back({0, 6000, 100});
  fixture_group group;
  std::vector<uint32_t> disc(ring), wide(ring);
  for (uint32_t p = 0; p < ring; ++p) disc[p] = p, wide[p] = ring + p;
  group.polygons.push_back(fixture_polygon{{wide}, true});
  // The hole names points 80, 82, 81, which runs clockwise in x and y while the disc runs
  // counter-clockwise.
  group.polygons.push_back(fixture_polygon{{disc, {2 * ring, 2 * ring + 2, 2 * ring + 1}}, false});
  std::vector<uint32_t> twice = disc;
  // Corner 20 goes back to point 3, so the outline meets itself far from neighbouring corners.
  twice[ring / 2] = twice[3];
  group.polygons.push_back(fixture_polygon{{twice}, false});
  f.groups.push_back(group);
  return f.build();
}

// The reader's exchanged axes are the stored corners with y and z swapped
// and their face normals taken again from the swapped keys, bit for bit,
// while the polygons are still cut as stored.
TEST(ExportFileBytes, ExchangedAxesAreTheStoredCornersSwapped) {
  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> meshes = {grid_mesh(), large_polygon_mesh()};
  for (bool short_forms : {false, true})
    for (bool skinned : {false, true}) meshes.push_back(random_mesh(random, short_forms, skinned));
  for (const std::vector<uint8_t>& blob : meshes) {
    export_mesh_reader stored, exchanged;
    ASSERT_TRUE(stored.open(blob.data(), uint32_t(blob.size()), false));
    ASSERT_TRUE(exchanged.open(blob.data(), uint32_t(blob.size()), false, true));
    for (size_t g = 0; g < stored.group_count(); ++g) {
      std::vector<export_corner> expected, corners;
      stored.triangulate_group(g, expected);
      exchanged.triangulate_group(g, corners);
      ASSERT_EQ(corners.size(), expected.size());
      for (export_corner& c : expected) {
        std::swap(c.position_units[1], c.position_units[2]);
        std::swap(c.position_key[1], c.position_key[2]);
      }
      // Swapping two axes mirrors a triangle and so reverses the sense of a cross product;
      // swapping the parts of the stored normal would miss that. The normals are therefore
      // computed again, after the keys are swapped, three corners to a face.
      for (size_t f = 0; f + 2 < expected.size(); f += 3) {
        const vec3d n = face_normal(expected[f], expected[f + 1], expected[f + 2]);
        for (size_t k = 0; k < 3; ++k) expected[f + k].normal = n;
      }
      // A comparison of raw bytes tells 0.0 from -0.0, which == on the fields would not.
      for (size_t i = 0; i < corners.size(); ++i)
        ASSERT_EQ(std::memcmp(&corners[i], &expected[i], sizeof(export_corner)), 0) << g << " " << i;
    }
  }
}

TEST(ExportFileBytes, EveryWriterKeepsItsBytes) {
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> meshes = {grid_mesh(), large_polygon_mesh()};
  for (bool short_forms : {false, true})
    for (bool skinned : {false, true}) meshes.push_back(random_mesh(random, short_forms, skinned));
  for (const std::vector<uint8_t>& blob : meshes) {
    export_mesh_reader reader;
    ASSERT_TRUE(reader.open(blob.data(), uint32_t(blob.size()), false)) << "every fixture passes the check";
  }
  export_job job = job_of(meshes);
  for (size_t i = 0; i < job.parts.size(); ++i) {
    // The identity {0, 0, 0, 1} shows that w comes last. Odd parts get a quarter turn about x,
    // since s is both the sine and the cosine of 45 degrees.
    const float s = std::sqrt(0.5f);
    pack_rotation(i % 2 == 0 ? quat{0, 0, 0, 1} : quat{s, 0, 0, s}, job.parts[i].packed_rotation);
    job.parts[i].position_mm[0] = int16_t(250 * i);
  }
  add_texture(job, key_of(0x01), 1);
  add_texture(job, key_of(0x02), 2, "jpg");

  export_folder folder;
  ASSERT_EQ(write_obj_files(folder.file("m.obj"), folder.file("m.mtl"), job, u"Ann"), 0);
  ASSERT_EQ(write_glb_file(folder.file("m.glb"), job, u"Ann"), 0);
  // The group limit is part of the file name, and the pinned names m1024.dae and m8.dae hold its
  // two values. A changed constant would leave a pinned name without a file.
  for (uint32_t k : {collada_groups_per_geometry, collada_small_groups_per_geometry}) {
    export_text_file file;
    ASSERT_GE(open_export_text_file(file, folder.file("m" + std::to_string(k) + ".dae"), export_text_utf8), 0);
    export_text_file_rewind(file);
    // A fixed time keeps the document from depending on when the test runs.
    write_collada_document(file, job, u"Ann", k, collada_timestamp{2024, 5, 6, 7, 8, 9});
    ASSERT_GE(close_export_text_file(file), 0);
  }
  const std::vector<std::pair<std::string, std::string>> pinned = {
      {"m.obj", "7984d91095cf4bfeb13251d8c9eda5ac"},     {"m.mtl", "4c5ffc6a45232fb6ffce29dacaf1342e"},
      {"m.glb", "4323855a173193ecbb677294d4fecdc2"},     {"m1024.dae", "86786e56f89b9d8a983611bf732c975f"},
      {"m8.dae", "3fe7b7938d4e5d342b852a504717d6d4"},
  };
  for (const auto& [name, hex] : pinned) {
    const std::vector<uint8_t> bytes = file_bytes(folder.file(name));
    // A missing or empty file reads as zero bytes and fails here, which tells it apart from a file
    // whose content changed.
    EXPECT_GT(bytes.size(), 1000u) << name;
    EXPECT_EQ(signature_hex(bytes), hex) << name;
  }
}

}  // namespace
}  // namespace tavrin
