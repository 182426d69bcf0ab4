/*
 * Exercises the parts that turn old object containers into the current form: moving the header
 * fields, walking nested containers, storing the converted result, removing the old pages and
 * counting the pictures of mesh parts. Small old-style containers are built in memory and stored
 * in the test database, and the functions are then checked by the bytes, pages, listings and
 * reference counts they leave. The database tests open one transaction at the start and do their
 * storing and checking inside it.
 */
#include "server/world/container_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

bytes signature_bytes(uint8_t first) {
  bytes s(16, 0);
  WorldDatabaseTest::signature_of(s.data(), first);
  return s;
}

// An old object container: the 2639-byte header, then one 46-byte entry
// per (type, content signature), the other bytes non-zero.
bytes old_container(const std::vector<std::pair<uint8_t, bytes>>& entries) {
  // The filler is non-zero, so code that took header or entry bytes from a wrong place would not
  // find harmless zeros there.
  bytes out(old_object_container_header_size, 0x3C);
  for (const auto& [kind, sig] : entries) {
    bytes entry(old_object_item_size, 0x02);
    entry[old_entry_type] = kind;
    std::memcpy(&entry[old_entry_content], sig.data(), 16);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

class ContainerConversion : public WorldDatabaseTest {
 protected:
  static void store(uint8_t kind, const bytes& sig, const bytes& content) {
    store_container(kind, sig.data(), 0, uint32_t(content.size()), content.data());
  }
  // The count also serves as a label: with a different number for each container, a list entry
  // appended by the walk shows which one it was copied from.
  static object_container_conversion entry_of(const bytes& sig, uint32_t count) {
    object_container_conversion e{};
    std::memcpy(e.old_signature, sig.data(), 16);
    e.reference_count = count;
    return e;
  }
};

TEST_F(ContainerConversion, TheOldHeaderMovesToTheCurrentOffsets) {
  bytes old(old_object_container_header_size);
  // The pattern repeats after 256 bytes, because 7 and 256 share no factor. A block moved from an
  // offset wrong by less than that gives different bytes.
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7 + 3);
  // Filled with 0xEE while the expected header starts as zeros, so the conversion must itself
  // clear the bytes that no move covers, such as byte 15 between the first two blocks.
  bytes header(object_container_header_size, 0xEE);
  convert_object_container_header(old.data(), header.data());
  bytes expected(object_container_header_size, 0);
  // (new offset, old offset, size)
  const uint32_t moves[][3] = {{0, 0, 15}, {16, 31, 6}, {22, 48, 94}, {143, 142, 1}, {144, 143, 2496}};
  for (const auto& m : moves) std::memcpy(&expected[m[0]], &old[m[1]], m[2]);
  EXPECT_EQ(header, expected);
}

// Of three containers, A holding B and B holding C, the walk from A's entry
// lists B then C after the list; null, unknown and other kinds' signatures
// lead nowhere.
TEST_F(ContainerConversion, TheNestedWalkListsEveryContainerReachedDepthFirst) {
  server_transaction transaction;
  const bytes a = signature_bytes(0xA), b = signature_bytes(0xB), c = signature_bytes(0xC),
              d = signature_bytes(0xD), unknown = signature_bytes(0xE), null(16, 0);
  // D is stored and listed, but C names it under type 5. The walk follows entries of the object
  // container kind, so D must not be appended.
  store(object_container_kind, c, old_container({{5, d}}));
  store(object_container_kind, b, old_container({{object_container_kind, c}, {object_container_kind, null}}));
  store(object_container_kind, a,
        old_container({{object_container_kind, b}, {7, c}, {object_container_kind, unknown}}));
  store(object_container_kind, d, old_container({}));
  std::vector<object_container_conversion> list = {entry_of(a, 1), entry_of(b, 2), entry_of(c, 3),
                                                   entry_of(d, 4)};
  // The walk appends the starting container before what it holds: B lands at index 4 and C at 5,
  // behind the four entries given. Their counts, 2 and 3, are taken from the entries for the same
  // signatures.
  append_nested_object_containers(b.data(), list);
  append_nested_object_containers(null.data(), list);
  append_nested_object_containers(unknown.data(), list);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(bytes(list[4].old_signature, list[4].old_signature + 16), b);
  EXPECT_EQ(list[4].reference_count, 2u);
  EXPECT_EQ(bytes(list[5].old_signature, list[5].old_signature + 16), c);
  EXPECT_EQ(list[5].reference_count, 3u);
  EXPECT_EQ(load_object_container(a.data()),
            old_container({{object_container_kind, b}, {7, c}, {object_container_kind, unknown}}));
}

// A converted container keeps the old count and stamp and is not listed;
// removing a container takes every page of it and nothing else.
TEST_F(ContainerConversion, ConvertedContainersAreStoredWithTheirHeadAndRemovedWhole) {
  server_transaction transaction;
  const bytes old_sig = signature_bytes(0x21), new_sig = signature_bytes(0x22),
              next_sig = signature_bytes(0x23);
  // The sizes are chosen to span pages: 20000 bytes take three and 9000 take two, as the page
  // counts below confirm.
  const bytes old_content = bytes_of(20000, 5), new_content = bytes_of(9000, 6);
  store(object_container_kind, old_sig, old_content);
  store(object_container_kind, next_sig, bytes_of(10, 1));
  // Shares the signature but has another kind, so a removal that matched on the signature alone
  // would take this one too.
  store(3, old_sig, bytes_of(10, 2));
  // Taken after the ordinary stores and before the converted one, so a difference below could come
  // from the converted container alone.
  const auto listed = listings();

  store_converted_object_container(new_sig.data(), new_content, 3, 777);
  const head h = head_of(object_container_kind, new_sig.data());
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.stamp, 777);
  EXPECT_EQ(h.length, 9000u);
  EXPECT_EQ(load_object_container(new_sig.data()), new_content);
  EXPECT_EQ(listings(), listed);

  // Confirms that there are several pages to remove; with a single page the test could not show
  // that the removal takes them all.
  ASSERT_EQ(pages_of(object_container_kind, old_sig.data()).size(), 3u);
  remove_object_container(old_sig.data());
  EXPECT_TRUE(pages_of(object_container_kind, old_sig.data()).empty());
  EXPECT_EQ(pages_of(object_container_kind, next_sig.data()).size(), 1u);
  EXPECT_EQ(pages_of(3, old_sig.data()).size(), 1u);
  EXPECT_EQ(pages_of(object_container_kind, new_sig.data()).size(), 2u);
}

// Each part up to the count that names a picture adds one reference to it.
TEST_F(ContainerConversion, MeshPartsReferenceTheirPictures) {
  server_transaction transaction;
  const bytes p1 = signature_bytes(0x31), p2 = signature_bytes(0x32), p3 = signature_bytes(0x33);
  for (const bytes& p : {p1, p2, p3}) store(texture_container_kind, p, bytes_of(20, 1));
  // The last argument is the number of mesh parts, 5, so parts 0 to 4 count and part 5 lies just
  // past the end.
  bytes record = object_record(10 | 10 << 8, 0, 40, true, 5);
  // Parts 1 and 3 keep a zero signature, which names no picture, and so add no reference.
  uint8_t parts[object_parts_size] = {};
  auto name = [&](uint32_t part, const bytes& sig) {
    std::memcpy(parts + object_part_size * part + part_texture_signature, sig.data(), 16);
  };
  name(0, p1);
  name(2, p2);
  name(4, p1);
  name(5, p3);  // past the count: not counted
  ASSERT_EQ(write_meshes(parts, record.data()), 0);
  put_object(record);
  add_mesh_part_texture_references(record.data());
  // Parts 0 and 4 both name this picture and count separately, giving 2.
  EXPECT_EQ(head_of(texture_container_kind, p1.data()).count, 2u);
  EXPECT_EQ(head_of(texture_container_kind, p2.data()).count, 1u);
  EXPECT_EQ(head_of(texture_container_kind, p3.data()).count, 0u);
}

}  // namespace
}  // namespace tavrin::test
