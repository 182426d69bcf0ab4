/*
 * Tests how contents are kept under a type and a 16-byte signature: split into pages, counted by
 * reference, read back and deleted. The fixture's store, release and read each wrap one call in a
 * transaction of its own, and the tests then check page and reference counts. Tests that plant
 * damaged rows or need other calls open the transaction themselves. Storing a signature again
 * raises its count, and the release that brings the count to zero takes the pages away.
 */
#include "inventory/inventory_containers.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "inventory/inventory_database.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

using test::page_count_of;
using test::reference_count_of;
using test::test_sign;
using sign16 = std::array<uint8_t, 16>;

class InventoryContainers : public test::InventoryTest {
 protected:
  void store(uint8_t typ, const sign16& sign, const std::vector<uint8_t>& content) {
    inventory_transaction t;
    store_inventory_container(typ, sign.data(), content.data(), uint32_t(content.size()));
    // A failed ASSERT returns from this helper only, so the calling test still runs on after it.
    ASSERT_EQ(t.commit(), 0);
  }
  void release(uint8_t typ, const sign16& sign) {
    inventory_transaction t;
    release_inventory_container(typ, sign.data());
    ASSERT_EQ(t.commit(), 0);
  }
  bool read(uint8_t typ, const sign16& sign, std::vector<uint8_t>& out) {
    inventory_transaction t;
    bool ok = read_inventory_container(typ, sign.data(), out);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a bool.
    EXPECT_EQ(t.commit(), 0);
    return ok;
  }
};

TEST_F(InventoryContainers, LengthsTakeTheirPagesAndReadBack) {
  struct length_case {
    uint32_t length, pages;
  };
  // The lengths sit on both sides of the page limits. The first page takes 7972 bytes and a later
  // one 7980, so 7972 + 7980 = 15952 still fits two pages and 15953 needs a third. Empty content
  // keeps one page.
  const length_case cases[] = {{0, 1}, {1000, 1}, {7972, 1}, {7973, 2}, {15952, 2}, {15953, 3}};
  for (const length_case& c : cases) {
    sign16 sign = test_sign(c.length);
    std::vector<uint8_t> content = test::pattern_bytes(c.length, c.length);
    store(item_sound, sign, content);
    EXPECT_EQ(page_count_of(item_sound, sign), c.pages) << c.length;
    // Filled beforehand, so that the case of length 0 shows the read replacing old contents.
    std::vector<uint8_t> back{1, 2};
    ASSERT_TRUE(read(item_sound, sign, back));
    EXPECT_EQ(back, content) << c.length;
  }
  // Only a finding that mentions a container fails here; the report may hold other text.
  EXPECT_EQ(test::check_inventory_tree().find("container"), std::string::npos);
}

TEST_F(InventoryContainers, TwoStoresTwoReleases) {
  sign16 sign = test_sign(1);
  std::vector<uint8_t> content = test::pattern_bytes(20000, 3);
  store(item_data, sign, content);
  store(item_data, sign, test::pattern_bytes(5, 9));  // same signature: counted, not rewritten
  EXPECT_EQ(reference_count_of(item_data, sign), 2u);
  // 20000 bytes take 7972 + 7980 + 4048, so three pages; had the 5-byte store replaced them, one
  // would be left.
  EXPECT_EQ(page_count_of(item_data, sign), 3u);
  release(item_data, sign);
  EXPECT_EQ(reference_count_of(item_data, sign), 1u);
  std::vector<uint8_t> back;
  ASSERT_TRUE(read(item_data, sign, back));
  EXPECT_EQ(back, content);
  release(item_data, sign);
  EXPECT_EQ(page_count_of(item_data, sign), 0u);
  // Releasing what is gone is traced and skipped.
  release(item_data, sign);
  EXPECT_EQ(page_count_of(item_data, sign), 0u);
}

TEST_F(InventoryContainers, AStoreRewritesPagesLeftBehind) {
  sign16 sign = test_sign(2);
  {
    // The braces end this transaction before store opens its own.
    inventory_transaction t;
    page_row row;
    // Page 1 stands alone, without the page 0 that carries count and length. The 9000 bytes stored
    // below split into 7972 + 1028, so the store meets this row's key and has to replace its
    // content.
    key_page(row, item_data, sign.data(), 1);
    row[container_field::content] = 0xEE;
    insert_page(row, "test");
    ASSERT_EQ(t.commit(), 0);
  }
  std::vector<uint8_t> content = test::pattern_bytes(9000, 4);
  store(item_data, sign, content);
  std::vector<uint8_t> back;
  ASSERT_TRUE(read(item_data, sign, back));
  EXPECT_EQ(back, content);
}

TEST_F(InventoryContainers, DamagedContainersReadAsDamaged) {
  sign16 huge = test_sign(31), short_of_pages = test_sign(32);
  {
    inventory_transaction t;
    page_row row;
    key_page(row, item_data, huge.data(), 0);
    put_u32le(&row[container_field::reference_count], 1);
    // A length of 2^31 with a single page behind it: the read must refuse it and leave the output
    // empty.
    put_u32le(&row[container_field::length], 0x80000000u);
    insert_page(row, "test");
    key_page(row, item_data, short_of_pages.data(), 0);
    put_u32le(&row[container_field::reference_count], 1);
    // 20000 bytes would need pages 0 to 2, but only page 0 is inserted.
    put_u32le(&row[container_field::length], 20000);
    insert_page(row, "test");
    ASSERT_EQ(t.commit(), 0);
  }
  std::vector<uint8_t> back{1};
  EXPECT_FALSE(read(item_data, huge, back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(read(item_data, short_of_pages, back));
  // Both can still be released (their pages go).
  release(item_data, huge);
  release(item_data, short_of_pages);
  EXPECT_EQ(page_count_of(item_data, huge) + page_count_of(item_data, short_of_pages), 0u);
}

TEST_F(InventoryContainers, ObjectReferencesReachEveryDependencyOnce) {
  sign16 texture = test_sign(101), mesh_texture = test_sign(102), mesh = test_sign(103);
  sign16 sub_object = test_sign(104), object = test_sign(105), zero{};
  std::vector<uint8_t> mesh_blob =
      mesh_blob_naming_textures({filled_texture_key(0), [&] {
                                   mesh_texture_key k;
                                   std::copy(mesh_texture.begin(), mesh_texture.end(), k.begin());
                                   return k;
                                 }()});
  // The references form a chain: object names sub_object, which names texture and mesh, and mesh
  // in turn names mesh_texture. Only the outermost signature is passed to the calls below, so the
  // deeper counts change only if the contents are followed all the way down.
  std::vector<uint8_t> sub = test::object_content({mesh}, {{item_texture, texture}});
  std::vector<uint8_t> top = test::object_content({}, {{item_object, sub_object}, {item_sound, zero}});
  store(item_texture, texture, test::pattern_bytes(10, 1));
  store(item_texture, mesh_texture, test::pattern_bytes(10, 2));
  store(item_mesh, mesh, mesh_blob);
  store(item_object, sub_object, sub);
  store(item_object, object, top);
  struct counted {
    uint8_t typ;
    sign16 sign;
  };
  const counted all[] = {{item_texture, texture}, {item_texture, mesh_texture}, {item_mesh, mesh},
                         {item_object, sub_object}, {item_object, object}};
  {
    inventory_transaction t;
    add_container_references(item_object, object.data());
    ASSERT_EQ(t.commit(), 0);
  }
  // Each store left a count of 1 and did not count what its content names; the one call on object
  // then raises all five to 2.
  for (const counted& c : all) EXPECT_EQ(reference_count_of(c.typ, c.sign), 2u) << int(c.typ);
  {
    inventory_transaction t;
    release_container_references(item_object, object.data());
    ASSERT_EQ(t.commit(), 0);
  }
  for (const counted& c : all) EXPECT_EQ(reference_count_of(c.typ, c.sign), 1u) << int(c.typ);
  {
    inventory_transaction t;
    release_container_references(item_object, object.data());
    ASSERT_EQ(t.commit(), 0);
  }
  // The second release takes the counts from 1 to 0, which deletes the pages at every level.
  for (const counted& c : all) EXPECT_EQ(page_count_of(c.typ, c.sign), 0u) << int(c.typ);
}

TEST_F(InventoryContainers, ObjectContainersKeepTheirGivenCount) {
  sign16 sign = test_sign(7);
  std::vector<uint8_t> content = test::pattern_bytes(17000, 5);
  std::vector<uint8_t> other = test::pattern_bytes(100, 6);
  {
    inventory_transaction t;
    // This call takes the starting count from its last argument, 5 here, where a plain first store
    // starts at 1.
    store_inventory_object_container(sign.data(), content.data(), uint32_t(content.size()), 5);
    store_inventory_container(item_object, test_sign(8).data(), other.data(), 100);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(reference_count_of(item_object, sign), 5u);
  std::vector<uint8_t> back;
  {
    inventory_transaction t;
    ASSERT_TRUE(load_inventory_object_container(sign.data(), back));
    // Removal does not go by the count: with 5 references left, all three pages still go, where a
    // release would only have lowered the count to 4.
    remove_inventory_object_container(sign.data());
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(back, content);
  EXPECT_EQ(page_count_of(item_object, sign), 0u);
  EXPECT_EQ(reference_count_of(item_object, test_sign(8)), 1u);
}

}  // namespace
}  // namespace tavrin
