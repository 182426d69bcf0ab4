/*
 * Feeds container blobs to mesh_blob_check and compares its yes or no with what each case expects.
 * Small builders make a valid blob, through mesh_blob_fixture or byte by byte, and many cases then
 * change a count, an index or the length to cross a single limit. Section offsets are worked out
 * from the blob's own counts, so a case has to look up a section before it changes a count that
 * moves it. One table drives these cases, a second adds huge counts that wrap in 32 bits, and a
 * last test fills many sections at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "mesh/mesh_blob.h"
#include "tests/mesh/mesh_blob_test_util.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

bool passes(const blob_bytes& blob) { return mesh_blob_check(blob.data(), uint32_t(blob.size())); }

// One polygon: an outline of `outline` corners and `holes` holes of 3 corners.
mesh_blob_fixture polygon_mesh(uint32_t outline, uint32_t holes = 0) {
  // Corners name points 0, 1 and 2 in turn, so a longer outline needs no further points: the 65th
  // corner names point 64 % 3 = 1. That leaves the contour limits to decide the result.
  fixture_polygon p;
  p.contours.emplace_back();
  for (uint32_t k = 0; k < outline; ++k) p.contours[0].push_back(k % 3);
  // The outline is contour 0, so 16 holes make 17 contours in all.
  for (uint32_t h = 0; h < holes; ++h) p.contours.push_back({0, 1, 2});
  mesh_blob_fixture f;
  f.groups.push_back(fixture_group{});
  f.groups[0].polygons.push_back(p);
  return f;
}

// Five triangles of which the ones named are textured.
blob_bytes textured_mesh(std::vector<int> textured) {
  mesh_blob_fixture f;
  f.groups.push_back(triangle_group(5));
  // The numbers index the polygons of the one group and must lie in 0 to 4.
  for (int t : textured) f.groups[0].polygons[t].textured = true;
  return f.build();
}

// Puts the values at weight 1 and bone 3 of the second point, so a check that looked at only the
// first record, or only the first entry of a record, would miss a bad one.
blob_bytes skinned_mesh(float weight, uint8_t bone) {
  mesh_blob_fixture f;
  f.skinned = true;
  f.groups.push_back(triangle_group(1));
  blob_bytes blob = f.build();
  uint8_t* skin = section_at(blob, section_skins) + mesh_skin::size;  // the second point's record
  put_f32le(skin + mesh_skin::weights + mesh_skin::weight_size, weight);
  skin[mesh_skin::bones + 3] = bone;
  return blob;
}

// Works on its own copy and leaves the counts alone. A shorter length drops bytes from the end, so
// the caller must lower a count to match if the sizes are still to add up.
blob_bytes with_length(blob_bytes blob, size_t length) {
  blob.resize(length);
  return blob;
}

// Three polygons in all, two in a list-1 group and one in a list-2 group, so index 2 in the
// contour sections is the last polygon.
blob_bytes triangle_mesh() {
  mesh_blob_fixture f;
  f.groups.push_back(triangle_group(2, 1));
  f.groups.push_back(triangle_group(1));
  return f.build();
}

// A triangle mesh whose third point number is `number`.
blob_bytes point_number_mesh(bool short_forms, uint32_t points, uint32_t number) {
  mesh_blob_fixture f;
  f.short_forms = short_forms;
  f.points = points;
  f.groups.push_back(triangle_group(1));
  blob_bytes blob = f.build();
  uint8_t* numbers = section_at(blob, section_point_numbers);
  // Index 2 is the triangle's last corner. The short form holds 16 bits, so the number is cut to
  // its low half there.
  if (short_forms) put_u16le(numbers + 2 * mesh_short_point_number_size, uint16_t(number));
  else put_u32le(numbers + 2 * mesh_point_number_size, number);
  return blob;
}

// Point forms that the counts allow but that point numbers must respect:
// 6-byte points beside 12-byte points counted in the header or extension.
blob_bytes mixed_point_mesh(bool short_numbers, uint16_t short_points, uint16_t header_points,
                            uint32_t extension_points, uint32_t number) {
  // The header and extension start as zeros, so a count that is not set below stays 0 and its
  // section stays empty. The records must then be appended in layout order: group, contour count,
  // contour size, point numbers, points.
  blob_bytes blob(mesh_blob_min_length_v1, 0);
  blob[mesh_header::version] = mesh_blob_version_1;
  put_u32le(extension_at(blob) + mesh_extension::groups_2, 1);
  put_u32le(blob.data() + mesh_header::polygon_count, 1);
  put_u32le(blob.data() + mesh_header::contour_count, 1);
  // The corner count goes into one of two fields, and that choice fixes whether a point number
  // takes 2 or 4 bytes. The loop below has to write the same width.
  if (short_numbers) put_u32le(blob.data() + mesh_header::short_corner_count, 3);
  else put_u32le(extension_at(blob) + mesh_extension::corner_count, 3);
  put_u16le(blob.data() + mesh_header::short_point_count, short_points);
  put_u16le(blob.data() + mesh_header::point_count, header_points);
  put_u32le(extension_at(blob) + mesh_extension::point_count, extension_points);
  blob_bytes group(mesh_group::size, 0);
  put_u32le(group.data() + mesh_group::polygon_count, 1);
  blob.insert(blob.end(), group.begin(), group.end());
  // This byte counts the contours after the outline, hence 0 for one contour, while the next byte
  // holds the corner count itself.
  blob.push_back(0);  // one contour
  blob.push_back(3);  // of three corners
  // Points 0 and 1 are fixed and the third number is the one under test. In little-endian order
  // the first two bytes are also the 16-bit form.
  for (uint32_t n : {0u, 1u, number}) {
    uint8_t b[4];
    put_u32le(b, n);
    blob.insert(blob.end(), b, b + (short_numbers ? 2 : 4));
  }
  // The points are zeros, so just their total size matters: 3 short points and 3 + 3 long ones add
  // 18 + 72 = 90 bytes.
  blob.resize(blob.size() + mesh_short_point_size * short_points +
              mesh_point_size * (header_points + extension_points));
  return blob;
}

// Makes two groups and two surfaces. The first surface names group 0, which exists, so the second
// decides the result: 1 is the last group and 2 the first number past it.
blob_bytes surface_mesh(int kind, uint16_t group) {
  mesh_blob_fixture f;
  f.groups = {triangle_group(1), triangle_group(1, 1)};
  (kind == 10 ? f.surface10_groups : kind == 43 ? f.surface43_groups : f.surface71_groups) = {0, group};
  return f.build();
}

// The blob is made when the loop reaches the case, so a case can change its own bytes without
// touching another's.
struct check_case {
  const char* name;
  std::function<blob_bytes()> make;
  bool passes;
};

TEST(MeshBlobCheck, EdgeCases) {
  // Comparisons such as `w < 0` and `w > 1` are both false for NaN, so a check that only rejects
  // values outside the range would let it through. The check must ask that the weight lies inside.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Many limits come as a pair, the last accepted value and the first refused one: 64 and 65
  // corners, 16 and 17 further contours, bones 158 and 159. The passing half shows that the
  // builder's blob is valid, so the other half fails for its limit.
  const check_case cases[] = {
      {"0 bytes", [] { return blob_bytes{}; }, false},
      {"version 2", [] { blob_bytes b(57, 0); b[0] = 2; return b; }, false},
      {"56 bytes", [] { return blob_bytes(56, 0); }, false},
      {"version 1 of 140 bytes", [] { blob_bytes b(140, 0); b[0] = 1; return b; }, false},
      {"version 0 of 57 empty bytes", [] { return blob_bytes(57, 0); }, true},
      {"version 1 of 141 empty bytes", [] { blob_bytes b(141, 0); b[0] = 1; return b; }, true},
      {"triangles in both lists", [] { return triangle_mesh(); }, true},
      {"one byte longer", [] { blob_bytes b = triangle_mesh(); b.push_back(0); return b; }, false},
      {"one byte shorter", [] { blob_bytes b = triangle_mesh(); b.pop_back(); return b; }, false},
      {"version 0 short forms",
       [] { mesh_blob_fixture f; f.version = 0; f.groups = {triangle_group(3, 1)}; return f.build(); }, true},
      {"version 0 skinned 12-byte points",
       [] { mesh_blob_fixture f; f.version = 0; f.skinned = true; f.groups = {triangle_group(1)}; return f.build(); },
       true},
      {"contour of 2 corners", [] { return polygon_mesh(2).build(); }, true},
      {"contour of 1 corner", [] { return polygon_mesh(1).build(); }, false},
      {"contour of 64 corners", [] { return polygon_mesh(64).build(); }, true},
      {"contour of 65 corners", [] { return polygon_mesh(65).build(); }, false},
      {"16 further contours", [] { return polygon_mesh(4, 16).build(); }, true},
      {"17 further contours", [] { return polygon_mesh(4, 17).build(); }, false},
      {"skin weight 1.0", [] { return skinned_mesh(1.0f, 0); }, true},
      {"skin weight 0.0", [] { return skinned_mesh(0.0f, 0); }, true},
      {"skin weight 1.0000001", [] { return skinned_mesh(std::nextafter(1.0f, 2.0f), 0); }, false},
      {"skin weight -0.0000001", [] { return skinned_mesh(-0.0000001f, 0); }, false},
      {"skin weight NaN", [nan] { return skinned_mesh(nan, 0); }, false},
      {"bone 158", [] { return skinned_mesh(0.5f, 158); }, true},
      {"bone 159", [] { return skinned_mesh(0.5f, 159); }, false},
      {"skins fewer than points",
       [] {
         // The skin count and the length go down together, so the sections still add up and the
         // failure must come from a point that has no skin record.
         mesh_blob_fixture f; f.skinned = true; f.groups = {triangle_group(1)};
         blob_bytes b = f.build();
         put_u32le(extension_at(b) + mesh_extension::skin_count, 2);
         return with_length(b, b.size() - mesh_skin::size);
       },
       false},
      {"textured polygons 1 and 3", [] { return textured_mesh({1, 3}); }, true},
      {"textured polygon named twice",
       [] {
         blob_bytes b = textured_mesh({1, 3});
         // Turns the list {1, 3} into {1, 1}. Both numbers name existing polygons, so the repeat
         // alone is wrong.
         put_u32le(section_at(b, section_uv_polygons) + mesh_uv_polygon_size, 1);
         return b;
       },
       false},
      {"textured polygons out of order",
       [] {
         blob_bytes b = textured_mesh({1, 3});
         // Turns {1, 3} into {3, 1}: the same polygons without a repeat, so the order alone is
         // wrong.
         put_u32le(section_at(b, section_uv_polygons), 3);
         put_u32le(section_at(b, section_uv_polygons) + mesh_uv_polygon_size, 1);
         return b;
       },
       false},
      {"textured polygon beyond the last",
       [] {
         blob_bytes b = textured_mesh({1, 3});
         // The polygons are numbered 0 to 4, so 5 is the first number past them, and {1, 5} still
         // ascends.
         put_u32le(section_at(b, section_uv_polygons) + mesh_uv_polygon_size, 5);
         return b;
       },
       false},
      {"texture pairs one short",
       [] {
         blob_bytes b = textured_mesh({2});
         // One textured triangle needs three pairs, one per corner. Count and length both drop to
         // two pairs, which keeps the section sizes in step with the length.
         put_u32le(b.data() + mesh_header::uv_count, 2);
         return with_length(b, b.size() - mesh_uv_pair_size);
       },
       false},
      {"more textured polygons than polygons",
       [] {
         blob_bytes b = textured_mesh({0, 1, 2, 3, 4});
         // The pairs begin where the polygon list ends. The offset must be read before the count
         // goes up to 6, because the larger count would move it one entry further on.
         const uint64_t list_end = section_offset(b, section_uv_pairs);
         put_u32le(b.data() + mesh_header::uv_polygon_count, 6);
         b.insert(b.begin() + list_end, mesh_uv_polygon_size, 0);
         return b;
       },
       false},
      {"group polygon counts short of the polygons",
       [] {
         blob_bytes b = triangle_mesh();
         // The first group drops from two polygons to one, so the groups account for 1 + 1 = 2
         // polygons while the header still counts 3.
         put_u32le(section_at(b, section_groups) + mesh_group::polygon_count, 1);
         return b;
       },
       false},
      {"a polygon claims a contour that is not there",
       [] { blob_bytes b = triangle_mesh(); section_at(b, section_contour_counts)[2] = 1; return b; }, false},
      {"a contour claims a corner that is not there",
       [] { blob_bytes b = triangle_mesh(); section_at(b, section_contour_sizes)[2] = 4; return b; }, false},
      {"point number below the points", [] { return point_number_mesh(false, 3, 2); }, true},
      {"point number at the points", [] { return point_number_mesh(false, 3, 3); }, false},
      {"negative point number", [] { return point_number_mesh(false, 3, 0xFFFFFFFF); }, false},
      {"short point number at the points", [] { return point_number_mesh(true, 3, 3); }, false},
      {"12-byte points in header and extension beside 6-byte points",
       [] { return mixed_point_mesh(true, 3, 3, 3, 0); }, false},
      // The readers index the 6-byte points whenever there are any, so a
      // point number must lie below their count.
      {"short number beyond the 6-byte points", [] { return mixed_point_mesh(true, 3, 3, 0, 4); }, false},
      {"short number within the 6-byte points", [] { return mixed_point_mesh(true, 3, 3, 0, 2); }, true},
      {"long number beyond the 6-byte points", [] { return mixed_point_mesh(false, 3, 0, 6, 4); }, false},
      {"long number within the 6-byte points", [] { return mixed_point_mesh(false, 3, 0, 6, 2); }, true},
      {"long number within 12-byte points", [] { return mixed_point_mesh(false, 0, 2, 4, 3); }, true},
      {"long number at the extension's points", [] { return mixed_point_mesh(false, 0, 2, 4, 4); }, false},
      {"19-byte and 21-byte group records mixed",
       [] {
         // Both records are zero and claim no polygons, and the length matches the counts, so the
         // mix of record sizes is the one thing left to refuse.
         blob_bytes b(141, 0);
         b[0] = 1;
         put_u32le(b.data() + mesh_header::short_groups_1, 1);
         put_u32le(extension_at(b) + mesh_extension::groups_2, 1);
         b.resize(141 + mesh_group::short_size + mesh_group::size);
         return b;
       },
       false},
      {"10-byte surface of the last group", [] { return surface_mesh(10, 1); }, true},
      {"10-byte surface beyond the groups", [] { return surface_mesh(10, 2); }, false},
      {"43-byte surface beyond the groups", [] { return surface_mesh(43, 2); }, false},
      {"71-byte surface of the last group", [] { return surface_mesh(71, 1); }, true},
      {"71-byte surface beyond the groups", [] { return surface_mesh(71, 2); }, false},
  };
  for (const check_case& c : cases) EXPECT_EQ(passes(c.make()), c.passes) << c.name;
}

// Counts whose section sizes, summed in 32 bits, wrap back to the length of
// the blob; computed in 64 bits, the sections run past its end.
TEST(MeshBlobCheck, WrappedCountsFail) {
  // A field2 of 0 means that there is no second change. Offset 0 is the version byte, so it can't
  // be the offset of a count.
  struct wrap_case {
    const char* name;
    size_t field;  // offset in the blob
    uint32_t value;
    size_t field2 = 0;
    uint32_t value2 = 0;
  };
  const size_t ext = mesh_header::size;
  // Each size is a multiple of 2^32. For example, 12 * 2^30 is 3 * 2^32 and 10 * 2^31 is 5 * 2^32,
  // and both leave 0 in 32 bits. In the cases that wrap a total, the sum of two counts overflows
  // before any multiplication: 1 + 0xFFFFFFFF is 0.
  const wrap_case cases[] = {
      {"12-byte points x 2^30", ext + mesh_extension::point_count, 1u << 30},
      {"seams x 2^30", ext + mesh_extension::seam_count, 1u << 30},
      {"UV maps x 2^30", ext + mesh_extension::uv_map_count, 1u << 30},
      {"UV pins x 2^30", ext + mesh_extension::uv_pin_count, 1u << 30},
      {"u32 point numbers x 2^30", ext + mesh_extension::corner_count, 1u << 30},
      {"texture pairs x 2^29", mesh_header::uv_count, 1u << 29},
      {"10-byte surfaces x 2^31", mesh_header::surface10_count, 1u << 31},
      {"points and skins x 2^30", ext + mesh_extension::point_count, 1u << 30,
       ext + mesh_extension::skin_count, 1u << 30},
      {"point total wraps to 0", mesh_header::point_count, 1, ext + mesh_extension::point_count, 0xFFFFFFFF},
      {"skin total wraps to 0", mesh_header::skin_count, 1, ext + mesh_extension::skin_count, 0xFFFFFFFF},
      {"polygons and contours wrap to 0", mesh_header::polygon_count, 0xFFFFFFFF, mesh_header::contour_count, 1},
  };
  for (const wrap_case& c : cases) {
    for (bool onto_a_mesh : {false, true}) {
      // The zeroed blob tests the counts by themselves, while the mesh adds them to sections that
      // already hold data.
      blob_bytes b = onto_a_mesh ? triangle_mesh() : blob_bytes(141, 0);
      b[0] = 1;
      // Adds to the stored count instead of replacing it, so the mesh's own records stay counted.
      // The header's point and skin counts are 16 bits wide, and a 32-bit write there would spill
      // into the bytes that follow.
      auto add = [&](size_t field, uint32_t value) {
        if (field == mesh_header::point_count || field == mesh_header::skin_count)
          put_u16le(b.data() + field, uint16_t(get_u16le(b.data() + field) + value));
        else
          put_u32le(b.data() + field, get_u32le(b.data() + field) + value);
      };
      add(c.field, c.value);
      if (c.field2) add(c.field2, c.value2);
      EXPECT_FALSE(passes(b)) << c.name << (onto_a_mesh ? " onto a mesh" : " onto an empty blob");
    }
  }
}

// What the editor writes: every section it fills, all in one blob.
TEST(MeshBlobCheck, EditorFormsPass) {
  mesh_blob_fixture f;
  f.points = 12;
  f.skinned = true;
  f.groups = {triangle_group(4, 1, filled_texture_key(1)), triangle_group(2, 0, filled_texture_key(2))};
  // Three contours of 4, 3 and 5 corners use points 0 to 11, so the highest number is the last of
  // the 12 points.
  f.groups[0].polygons.push_back(fixture_polygon{{{0, 1, 2, 3}, {4, 5, 6}, {7, 8, 9, 10, 11}}, true});
  f.groups[0].polygons[1].textured = true;
  f.groups[1].normal_key = filled_texture_key(3);
  // Slot key 3 is the last of a group's four, which makes the texture record end in a key that is
  // set.
  f.groups[1].slot_keys[3] = filled_texture_key(4);
  f.surface71_groups = {0, 1};
  f.joints = 3;
  f.seams = 2;
  f.uv_maps = 1;
  f.uv_pins = 2;
  f.radius = 1500;
  EXPECT_TRUE(passes(f.build()));
  // The same mesh must also pass without skin records.
  f.skinned = false;
  EXPECT_TRUE(passes(f.build()));
}

}  // namespace
}  // namespace tavrin
