// The default body parts: the table per gender, the merge and weld of the
// female bodies, the mesh of every part, and the rows, objects and meshes
// that a start creates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "foundation/bytes.h"
#include "inventory/body_arrays.h"
#include "inventory/body_mesh.h"
#include "inventory/body_parts.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin {
namespace {

// Answers a test gives in place of the client: whether installation keys exist, whether the avatar
// name is valid, and the gender, 0 for male and 1 for female. The defaults describe a male profile
// ready for its parts.
struct profile_answers {
  bool keys = true, name = true;
  uint8_t gender = 0;
};

// The lambdas capture `a` by value, so a caller may pass a temporary such as {true, true, 0}. The
// own signature is the same test sign in every set of answers, which lets a part made by hand and
// a part made by a start have equal content.
void answer_with(const profile_answers& a) {
  inventory_client_calls calls;
  calls.has_installation_keys = [a] { return a.keys; };
  calls.has_valid_avatar_name = [a] { return a.name; };
  calls.profile_gender = [a] { return a.gender; };
  calls.own_signature = [] { return test::test_sign(77); };
  set_inventory_client_calls(calls);
}

class BodyParts : public test::InventoryTest {
 protected:
  // The client calls outlive the test object, so they are reset before the fixture goes; otherwise
  // the next test would start with this one's answers.
  void TearDown() override {
    set_inventory_client_calls({});
    test::InventoryTest::TearDown();
  }
  // The keys come back as a set, so the comparisons do not depend on the order in which the parts
  // were put into the folder.
  std::set<int64_t> library() {
    inventory_transaction transaction;
    auto keys = test::children_of(library_folder);
    transaction.commit();
    return {keys.begin(), keys.end()};
  }
};

std::set<int64_t> keys_of(std::span<const body_part_entry> parts) {
  std::set<int64_t> out;
  for (const auto& p : parts) out.insert(p.key);
  return out;
}

// Writes one point bound to a single bone with full weight. It does not raise point_count; the
// caller sets that once its points are in.
void put_point(body_arrays& a, uint32_t i, float x, float y, float z, uint8_t bone) {
  uint8_t* p = a.point(i);
  put_f32le(p + body_point::x, x);
  put_f32le(p + body_point::y, y);
  put_f32le(p + body_point::z, z);
  p[body_point::bones] = bone;
  put_f32le(p + body_point::weights, 1.0f);
}

// Sets just the point index of a corner. As with put_point, the caller sets corner_count.
void put_corner(body_arrays& a, uint32_t i, uint32_t point) {
  put_u32le(a.corner(i) + body_corner::point, point);
}

TEST_F(BodyParts, AStartGivesTheFourMaleOrThirteenFemalePartsInLibrary) {
  struct start_case {
    profile_answers answers;
    std::set<int64_t> expected;
  };
  const start_case cases[] = {
      {{true, true, 0}, keys_of(male_body_parts())},
      {{false, true, 1}, {}},
      {{true, false, 0}, {}},
      {{true, true, 1}, keys_of(female_body_parts())},  // last: its rows are read below
  };
  // Each case starts from a removed file, so parts left by the case before cannot hide a start
  // that creates none. A missing key or an invalid name must leave Library empty whatever the
  // gender.
  for (const start_case& c : cases) {
    reopen();
    std::filesystem::remove(path_);
    reopen();
    answer_with(c.answers);
    create_default_tree();
    EXPECT_EQ(library(), c.expected) << "gender " << int(c.answers.gender);
    EXPECT_EQ(test::check_inventory_tree(), "");
  }
  // The expected sets are built from the tables themselves, so the comparison above cannot notice
  // a row lost from a table; the fixed counts can.
  EXPECT_EQ(male_body_parts().size(), 4u);
  EXPECT_EQ(female_body_parts().size(), 13u);
  inventory_transaction transaction;
  EXPECT_EQ(test::name_of(42), "Female_Head_2");
  item_row row = require_item(27, "test");
  EXPECT_EQ(row[item_field::type], item_object);
  EXPECT_EQ(row[item_field::origin], 1);
  std::array<uint8_t, 16> object;
  std::memcpy(object.data(), &row[item_field::sign], 16);
  // One row uses the object, so its content must carry exactly one reference; a second would keep
  // the content alive after the row is deleted.
  EXPECT_EQ(test::reference_count_of(item_object, object), 1u);
}

TEST_F(BodyParts, EveryPartBuildsACheckedAndWeighedMesh) {
  std::vector<body_part_entry> all(male_body_parts().begin(), male_body_parts().end());
  all.insert(all.end(), female_body_parts().begin(), female_body_parts().end());
  for (const body_part_entry& part : all) {
    body_arrays arrays;
    load_body_part(part, arrays);
    ASSERT_GT(arrays.point_count, 0u) << part.name;
    const body_mesh mesh = build_body_mesh(arrays);
    const uint8_t* blob = mesh.blob.data();
    const uint32_t length = uint32_t(mesh.blob.size());
    EXPECT_TRUE(mesh_blob_check(blob, length)) << part.name;
    EXPECT_EQ(blob[mesh_header::version], 1) << part.name;
    EXPECT_EQ(get_u32le(blob + mesh_header::radius), 2000u) << part.name;
    // The weight is held in three places: the blob's header, the value returned beside the blob,
    // and what mesh_blob_weight computes afresh. All must agree.
    EXPECT_EQ(get_u32le(blob + mesh_header::weight), mesh_blob_weight(blob, length)) << part.name;
    EXPECT_EQ(mesh.weight, mesh_blob_weight(blob, length)) << part.name;
    EXPECT_EQ(mesh_blob_triangle_count(blob, length), arrays.corner_count / 3) << part.name;
    // A part without a variant is loaded from one body alone, so there is no seam to check.
    if (part.variant_points_id == 0) continue;
    // The variant's bottom ring is the shared top ring: welded into one.
    body_arrays shared, variant;
    load_body_resources(shared, part.points_id, part.corners_id);
    load_body_resources(variant, part.variant_points_id, part.variant_corners_id);
    // The ring has 16 points present in both bodies, and each pair becomes one point. Bodies of
    // 100 and 60 points, for instance, would give 144.
    EXPECT_EQ(arrays.point_count, shared.point_count + variant.point_count - 16) << part.name;
    for (uint32_t i = 1; i < arrays.point_count; ++i) {
      const uint8_t *p = arrays.point(i - 1), *q = arrays.point(i);
      // Points are ordered by y, then x, then z. The strict comparison of neighbours proves two
      // things at once: the array is sorted, and no two points share a position, since equal ones
      // would lie side by side.
      auto key = [](const uint8_t* r) {
        return std::array<float, 3>{get_f32le(r + body_point::y), get_f32le(r + body_point::x),
                                    get_f32le(r + body_point::z)};
      };
      ASSERT_LT(key(p), key(q)) << part.name << " point " << i;
    }
  }
}

TEST_F(BodyParts, TheMergeWeldsEqualPointsOfBothBodiesAndWithinOne) {
  body_arrays a, b;
  // a: a repeated point (0 and 2), one other; b: the seam point and another.
  put_point(a, 0, 1.0f, 2.0f, 0.0f, 5);
  put_point(a, 1, 0.0f, 1.0f, 0.0f, 4);
  put_point(a, 2, 1.0f, 2.0f, 0.0f, 5);
  a.point_count = 3;
  for (uint32_t i = 0; i < 3; ++i) put_corner(a, i, i);
  a.corner_count = 3;
  put_point(b, 0, 0.5f, 3.0f, 0.0f, 6);
  put_point(b, 1, 1.0f, 2.0f, 0.0f, 5);  // the seam point
  put_point(b, 2, 0.0f, 2.0f, 1.0f, 7);  // same y, lower x
  b.point_count = 3;
  put_corner(b, 0, 1);
  put_corner(b, 1, 0);
  put_corner(b, 2, 2);
  b.corner_count = 3;
  // Six points go in and four come out: a's points 0 and 2 and b's point 1 share one position.
  // Sorted by y, then x, the result is a1, b2, the welded point, b0.
  merge_body_arrays(a, b);
  ASSERT_EQ(a.point_count, 4u);
  ASSERT_EQ(a.corner_count, 6u);
  const float expected_y[] = {1.0f, 2.0f, 2.0f, 3.0f};
  const float expected_x[] = {0.0f, 0.0f, 1.0f, 0.5f};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get_f32le(a.point(i) + body_point::y), expected_y[i]) << i;
    EXPECT_EQ(get_f32le(a.point(i) + body_point::x), expected_x[i]) << i;
  }
  // Corners must follow their points to the new places. a's corners 0, 1, 2 become 2, 0, 2; b's
  // corners 1, 0, 2 become 2, 3, 1. b's corners come after a's, and their order within each body
  // is kept, so the triangles stay the same.
  const uint32_t expected_corners[] = {2, 0, 2, 2, 3, 1};
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(get_u32le(a.corner(c)), expected_corners[c]) << c;
}

TEST_F(BodyParts, AnExistingKeySuppressesItsPartAndSharedContentAddsAReference) {
  answer_with({true, true, 0});
  body_arrays head;
  load_body_part(male_body_parts()[0], head);
  // A tree without parts, holding a different row under key 26 in
  // Objects, a copy of the head's content under a user key, and key 6.
  answer_with({false, false, 0});
  create_default_tree();
  {
    inventory_transaction transaction;
    add_inventory_item(item_data, test::test_sign(3).data(), "mine", 0, objects_folder, nullptr, 0, 26, 0);
    add_inventory_item(item_data, test::test_sign(4).data(), "former", 0, objects_folder, nullptr, 0, 6, 0);
    create_body_part(head, "Male_Head", 2000);
    ASSERT_EQ(transaction.commit(), 0);
  }
  answer_with({true, true, 0});
  create_default_tree();
  // Key 26 is missing because a row in another folder already holds it: a part is suppressed by
  // its key wherever that row lies.
  EXPECT_EQ(library(), (std::set<int64_t>{24, 30, 31, 2000}));  // the copy lies there too
  inventory_transaction transaction;
  EXPECT_EQ(test::name_of(26), "mine");
  // The row under key 6 was put in Objects above; the second start has moved it to the Trash.
  EXPECT_EQ(get_i64le(&require_item(6, "test")[item_field::parent]), trash_folder);
  item_row row = require_item(24, "test");
  std::array<uint8_t, 16> object;
  std::memcpy(object.data(), &row[item_field::sign], 16);
  item_row copy = require_item(2000, "test");
  EXPECT_EQ(std::memcmp(object.data(), &copy[item_field::sign], 16), 0);
  // Row 24 and the hand-made row 2000 name the same object content, which is stored once and
  // counted twice.
  EXPECT_EQ(test::reference_count_of(item_object, object), 2u);
  std::vector<uint8_t> content;
  ASSERT_TRUE(read_inventory_container(item_object, object.data(), content));
  std::array<uint8_t, 16> mesh;
  std::memcpy(mesh.data(), &content[206], 16);
  // The mesh sign stands at byte 206 of the object. Creating the same head twice adds a reference
  // to the mesh as well as to the object.
  EXPECT_EQ(test::reference_count_of(item_mesh, mesh), 2u);
  EXPECT_EQ(get_u16le(&content[108]), 1889);
  EXPECT_EQ(get_u16le(&content[110]), 1008);
  EXPECT_EQ(content[143], 1);
  EXPECT_EQ(std::memcmp(&content[88], test::test_sign(77).data(), 16), 0);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(read_inventory_container(item_mesh, mesh.data(), blob));
  EXPECT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));
  // The object repeats the mesh's weight in 16 bits while the blob's header has 32, so equality
  // also shows that the weight was not cut.
  EXPECT_EQ(get_u16le(&content[22]), get_u32le(&blob[mesh_header::weight]));
  transaction.commit();
}

}  // namespace
}  // namespace tavrin
