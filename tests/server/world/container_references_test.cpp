#include "server/world/container_references.h"

#include <gtest/gtest.h>

#include "tests/server/core/trace_capture.h"
#include "world_fixture.h"

namespace tavrin {
namespace {

using test::one_day;
using test::WorldDatabaseTest;

class ContainerReferences : public WorldDatabaseTest {
 protected:
  // Stores a small container at level 0.
  void store(uint8_t kind, const uint8_t sig[16], std::vector<uint8_t> content = {1, 2, 3}) {
    store_container(kind, sig, 0, uint32_t(content.size()), content.data());
  }
  void advance(int64_t units) { test::fake_filetime += uint64_t(units); }
  int64_t now() const { return int64_t(test::fake_filetime); }
};

TEST_F(ContainerReferences, NullSignatureChangesNothing) {
  server_transaction transaction;
  const uint8_t null[16] = {};
  update_server_container_references(1, null, true);
  update_server_container_references(1, null, false);
  update_server_container_references(1, null, false);
  touch_unreferenced_container(1, null);
  replace_server_container_reference(1, null, null);
  EXPECT_TRUE(pages_of(1, null).empty());
  EXPECT_TRUE(listings().empty());
}

// Released to 0, referenced and released again within 7 days: one listing,
// moved to the last release by the pass and deleted 7 days after it.
TEST_F(ContainerReferences, DeletionWaitsSevenDaysAfterTheLastReleaseOrTouch) {
  server_transaction transaction;
  uint8_t sig[16];
  signature_of(sig, 1);
  store(12, sig, bytes_of(20000, 1));
  int64_t created = now();
  update_server_container_references(12, sig, true);
  advance(2 * one_day);
  update_server_container_references(12, sig, false);
  int64_t first_release = now();
  EXPECT_EQ(head_of(12, sig).stamp, first_release);
  advance(one_day);
  update_server_container_references(12, sig, true);
  advance(one_day);
  update_server_container_references(12, sig, false);
  int64_t last_release = now();
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 1, created}}));

  // Not due before 7 days from creation.
  test::fake_filetime = uint64_t(created + unreferenced_container_lifetime - 1);
  EXPECT_FALSE(delete_next_unreferenced_container());
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 1, created}}));
  // Due: the listing moves to the last release; nothing else is due.
  test::fake_filetime = uint64_t(created + unreferenced_container_lifetime);
  EXPECT_FALSE(delete_next_unreferenced_container());
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 1, last_release}}));
  EXPECT_TRUE(head_of(12, sig).stored);
  // A touch postpones it again.
  test::fake_filetime = uint64_t(created + unreferenced_container_lifetime + one_day);
  touch_unreferenced_container(12, sig);
  int64_t touched = now();
  test::fake_filetime = uint64_t(last_release + unreferenced_container_lifetime);
  EXPECT_FALSE(delete_next_unreferenced_container());
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 1, touched}}));
  // 7 days after the touch every page goes, and the listing with them.
  test::fake_filetime = uint64_t(touched + unreferenced_container_lifetime);
  EXPECT_FALSE(delete_next_unreferenced_container());
  EXPECT_TRUE(pages_of(12, sig).empty());
  EXPECT_TRUE(listings().empty());
}

// The form on a page 0 the caller holds changes the count, the stamp and
// the listing as the form on a signature does.
TEST_F(ContainerReferences, ThePage0FormCountsAndListsAsTheSignatureForm) {
  server_transaction transaction;
  uint8_t by_signature[16], by_head[16];
  signature_of(by_signature, 1);
  signature_of(by_head, 2);
  store(12, by_signature);
  store(12, by_head);
  std::vector<uint8_t> page0(container_row_size);
  head a_before = head_of(12, by_signature), b_before = head_of(12, by_head);
  for (bool add : {true, true, false, false, true}) {
    SCOPED_TRACE(add);
    advance(one_day);
    update_server_container_references(12, by_signature, add);
    ASSERT_TRUE(read_container_head(12, by_head, page0.data()));
    update_container_references_of_head(page0.data(), add);
    const head a = head_of(12, by_signature), b = head_of(12, by_head);
    EXPECT_EQ(a.count, b.count);
    // A release stamps the container now; an addition leaves the stamp.
    EXPECT_EQ(a.stamp > a_before.stamp, !add);
    EXPECT_EQ(b.stamp > b_before.stamp, !add);
    if (!add) {
      EXPECT_GE(b.stamp, now());
    }
    std::vector<uint8_t> stored(container_row_size);
    ASSERT_TRUE(read_container_head(12, by_head, stored.data()));
    EXPECT_EQ(stored, page0);
    a_before = a;
    b_before = b;
  }
  EXPECT_EQ(head_of(12, by_head).count, 1u);
  EXPECT_EQ(listings().size(), 2u);
}

TEST_F(ContainerReferences, AContainerInUseLosesItsListingAndATouchLeavesItAlone) {
  server_transaction transaction;
  uint8_t a[16], b[16];
  signature_of(a, 1);
  signature_of(b, 2);
  store(12, a);
  advance(1);
  store(12, b);
  update_server_container_references(12, a, true);
  update_server_container_references(12, b, true);
  int64_t before = head_of(12, a).stamp;
  touch_unreferenced_container(12, a);
  EXPECT_EQ(head_of(12, a).stamp, before);
  advance(unreferenced_container_lifetime + 10);
  // Both due: the first step says the second is due too.
  EXPECT_TRUE(delete_next_unreferenced_container());
  EXPECT_FALSE(delete_next_unreferenced_container());
  EXPECT_TRUE(listings().empty());
  EXPECT_EQ(head_of(12, a).count, 1u);
  EXPECT_EQ(head_of(12, b).count, 1u);
}

TEST_F(ContainerReferences, TheCoreFormReleasesTheOldAndAddsTheNew) {
  server_transaction transaction;
  uint8_t a[16], b[16];
  const uint8_t null[16] = {};
  signature_of(a, 1);
  signature_of(b, 2);
  store(11, a);
  store(11, b);
  replace_server_container_reference(11, null, a);
  EXPECT_EQ(head_of(11, a).count, 1u);
  replace_server_container_reference(11, a, b);
  EXPECT_EQ(head_of(11, a).count, 0u);
  EXPECT_EQ(head_of(11, b).count, 1u);
  replace_server_container_reference(11, b, b);
  EXPECT_EQ(head_of(11, b).count, 1u);
}

std::vector<uint8_t> object_container(const uint8_t mesh[16], uint8_t item_kind,
                                      const uint8_t item[16]) {
  std::vector<uint8_t> content(2640 + 80);
  content[143] = 1;
  std::memcpy(content.data() + 206, mesh, 16);
  content[2640 + 4] = item_kind;
  std::memcpy(content.data() + 2640 + 40, item, 16);
  return content;
}

TEST_F(ContainerReferences, ADeletedObjectContainerReleasesItsMeshesAndItems) {
  server_transaction transaction;
  uint8_t mesh[16], sound[16], object[16];
  signature_of(mesh, 0x10);
  signature_of(sound, 0x20);
  signature_of(object, 0x30);
  store(0, mesh, {9, 9, 9});
  store(12, sound);
  std::vector<uint8_t> content = object_container(mesh, 12, sound);
  store(2, object, content);
  add_object_container_references(true, content.data(), uint32_t(content.size()));
  EXPECT_EQ(head_of(0, mesh).count, 1u);
  EXPECT_EQ(head_of(12, sound).count, 1u);
  // Meshes and items are in use: their listings go; the object's is due.
  advance(unreferenced_container_lifetime + 10);
  while (delete_next_unreferenced_container()) {
  }
  EXPECT_TRUE(pages_of(2, object).empty());
  EXPECT_EQ(head_of(0, mesh).count, 0u);
  EXPECT_EQ(head_of(12, sound).count, 0u);
  int64_t released = now();
  // Both are listed again at their release, due 7 days later.
  auto rows = listings();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, 0);
  EXPECT_EQ(rows[1].kind, 12);
  for (const listing& row : rows) {
    EXPECT_GE(row.stamp, released);
    EXPECT_LT(row.stamp, released + 10);
  }
}

TEST_F(ContainerReferences, ADeletedParticleReleasesItsPicture) {
  server_transaction transaction;
  uint8_t picture[16], particle[16];
  signature_of(picture, 0x40);
  signature_of(particle, 0x50);
  store(1, picture);
  update_server_container_references(1, picture, true);
  std::vector<uint8_t> content(32);
  std::memcpy(content.data() + 8, picture, 16);
  store(10, particle, content);
  advance(unreferenced_container_lifetime + 10);
  while (delete_next_unreferenced_container()) {
  }
  EXPECT_TRUE(pages_of(10, particle).empty());
  EXPECT_EQ(head_of(1, picture).count, 0u);
}

// The blob of Part-layout mesh with one 19-byte group whose colour and
// normal textures are the same picture: a triangle on three 6-byte points.
std::vector<uint8_t> mesh_naming_one_texture_twice(const uint8_t texture[16]) {
  std::vector<uint8_t> blob(57);
  put_u32le(blob.data() + 13, 1);  // one group in list 2
  put_u32le(blob.data() + 17, 1);  // one polygon
  put_u32le(blob.data() + 21, 1);  // one contour
  put_u32le(blob.data() + 25, 3);  // three uint16 point numbers
  put_u16le(blob.data() + 29, 3);  // three 6-byte points
  blob[49] = 1;                    // group normal records
  put_u32le(blob.data() + 5, 1);   // weight
  auto append = [&](std::initializer_list<uint8_t> bytes) {
    blob.insert(blob.end(), bytes.begin(), bytes.end());
  };
  blob.insert(blob.end(), texture, texture + 16);  // section 0: the group
  append({1, 0, 0});                               // 1 polygon, flags 0
  append({0});                                     // section 1: one contour
  append({3});                                     // section 2: three corners
  append({0, 0, 1, 0, 2, 0});                      // section 3
  append({0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0});  // section 4
  blob.insert(blob.end(), texture, texture + 16);  // section 13: normal texture
  append({0, 0, 0, 0});
  return blob;
}

TEST_F(ContainerReferences, AMeshNamingOneTextureTwiceHoldsTwoReferences) {
  server_transaction transaction;
  uint8_t texture[16], mesh[16];
  signature_of(texture, 0x60);
  signature_of(mesh, 0x70);
  store(1, texture);
  std::vector<uint8_t> blob = mesh_naming_one_texture_twice(texture);
  ASSERT_EQ(blob.size(), 122u);
  store(0, mesh, blob);
  add_mesh_texture_references(true, blob.data(), uint32_t(blob.size()));
  EXPECT_EQ(head_of(1, texture).count, 2u);
  advance(unreferenced_container_lifetime + 10);
  while (delete_next_unreferenced_container()) {
  }
  EXPECT_TRUE(pages_of(0, mesh).empty());
  EXPECT_EQ(head_of(1, texture).count, 0u);
}

using ContainerReferencesDeathTest = ContainerReferences;

TEST_F(ContainerReferencesDeathTest, AReleaseBelowZeroStopsTheServer) {
  uint8_t sig[16];
  signature_of(sig, 5);
  {
    server_transaction transaction;
    store(1, sig);
  }
  test::trace_capture trace;
  EXPECT_DEATH(
      {
        server_transaction transaction;
        update_server_container_references(1, sig, false);
      },
      "released below zero");
  EXPECT_NE(trace.text().find(
                "error: update_server_container_references() : reference count underflow"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin
