/*
 * Stores, rewrites and reads back containers in a test database and checks the rows behind them:
 * page count, length, reference count, stamp and listing. A container is found by kind, signature
 * and level; page 0 is its head row, and longer content runs on in further pages. store_container
 * leaves existing content alone, while update_container replaces it and keeps the count. A fake
 * clock is moved forward between writes to tell their stamps apart. The last test needs no rows:
 * it parses an object container held in memory.
 */
#include "server/world/containers.h"

#include <gtest/gtest.h>

#include "world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

class Containers : public WorldDatabaseTest {};

TEST_F(Containers, PageBoundariesStoreAndReadBackExactly) {
  struct boundary_case {
    uint32_t length;
    uint16_t pages;
  };
  // Page 0 holds 7964 content bytes and a further page 7980, so 7964 + 7980 = 15944 still fits two
  // pages and one byte more needs a third. Empty content still takes its head page.
  const boundary_case cases[] = {{0, 1}, {7964, 1}, {7965, 2}, {15944, 2}, {15945, 3}};
  uint8_t first = 1;
  for (const boundary_case& c : cases) {
    server_transaction transaction;
    uint8_t sig[16];
    // A new signature per case keeps store_container from meeting a duplicate and returning false.
    signature_of(sig, first++);
    std::vector<uint8_t> content = bytes_of(c.length, first);
    EXPECT_TRUE(store_container(12, sig, 0, c.length, content.data())) << c.length;
    EXPECT_EQ(retrieve_container(12, sig, 0), content) << c.length;
    auto pages = pages_of(12, sig);
    ASSERT_EQ(pages.size(), c.pages) << c.length;
    EXPECT_EQ(pages.back().second, c.pages - 1) << c.length;
    head h = head_of(12, sig);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.count, 0u);
  }
}

TEST_F(Containers, ASecondStoreKeepsTheFirstContentAndOnlyRefreshesTheLevel0Stamp) {
  server_transaction transaction;
  uint8_t sig[16];
  signature_of(sig, 7);
  std::vector<uint8_t> first = bytes_of(9000, 1), second = bytes_of(20000, 2);
  ASSERT_TRUE(store_container(12, sig, 0, uint32_t(first.size()), first.data()));
  int64_t created = head_of(12, sig).stamp;
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 7, created}}));

  // Without this step a refreshed stamp would equal the creation stamp and the checks below could
  // not tell them apart.
  test::fake_filetime += 5 * test::one_day;
  EXPECT_FALSE(store_container(12, sig, 0, uint32_t(second.size()), second.data()));
  EXPECT_EQ(retrieve_container(12, sig, 0), first);
  EXPECT_EQ(pages_of(12, sig).size(), 2u);
  head h = head_of(12, sig);
  EXPECT_EQ(h.stamp, int64_t(test::fake_filetime));
  EXPECT_EQ(h.length, 9000u);
  // The listing keeps its creation stamp.
  EXPECT_EQ(listings(), (std::vector<listing>{{12, 7, created}}));
}

TEST_F(Containers, LowerLevelsCarryNoStampAndAreNotListed) {
  server_transaction transaction;
  uint8_t sig[16];
  signature_of(sig, 9);
  std::vector<uint8_t> content = bytes_of(100, 3);
  ASSERT_TRUE(store_container(1, sig, 3, 100, content.data()));
  EXPECT_EQ(head_of(1, sig, 3).stamp, 0);
  EXPECT_TRUE(listings().empty());
  // The container counts as present through its level 3 row alone. The kind is part of the key, so
  // kind 2 finds nothing.
  EXPECT_TRUE(get_container_info(sig, 1));
  EXPECT_FALSE(get_container_info(sig, 2));
  // A duplicate store while level 0 is missing (a derivation that stopped
  // half way) writes nothing and goes on.
  EXPECT_FALSE(store_container(1, sig, 3, 100, content.data()));
  EXPECT_FALSE(head_of(1, sig, 0).stored);
  EXPECT_EQ(pages_of(1, sig).size(), 1u);
}

TEST_F(Containers, UpdateRewritesLevel0InPlaceKeepingTheCount) {
  server_transaction transaction;
  uint8_t sig[16];
  signature_of(sig, 4);
  std::vector<uint8_t> longer = bytes_of(30000, 5), shorter = bytes_of(8000, 6);
  // Nothing is stored yet, so this update creates the container. Three pages would hold 7964 + 2 *
  // 7980 = 23924 bytes, so 30000 need a fourth.
  update_container(8, sig, uint32_t(longer.size()), longer.data());
  EXPECT_EQ(pages_of(8, sig).size(), 4u);
  EXPECT_EQ(head_of(8, sig).stamp, int64_t(test::fake_filetime));
  EXPECT_TRUE(listings().empty());

  // Give it a count, as references would.
  std::vector<uint8_t> row(container_row_size);
  ASSERT_TRUE(read_container_head(8, sig, row.data()));
  put_u32le(row.data() + container_reference_count, 3);
  write_container_head(row.data());

  test::fake_filetime += test::one_day;
  update_container(8, sig, uint32_t(shorter.size()), shorter.data());
  EXPECT_EQ(retrieve_container(8, sig, 0), shorter);
  // 8000 bytes need two pages, so the other two of the former four must be gone.
  EXPECT_EQ(pages_of(8, sig).size(), 2u);
  head h = head_of(8, sig);
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.stamp, int64_t(test::fake_filetime));
  EXPECT_EQ(h.length, 8000u);
  EXPECT_TRUE(listings().empty());

  // A short content leaves the head's content area zero past its end.
  update_container(8, sig, 2, shorter.data());
  ASSERT_TRUE(read_container_head(8, sig, row.data()));
  EXPECT_EQ(row[container_first_content + 2], 0);
  EXPECT_EQ(pages_of(8, sig).size(), 1u);
}

// Page 0 as update_container wrote it is the stored one, and the content
// read on from it is the whole content, at the page boundaries too.
TEST_F(Containers, UpdateHandsBackPage0AsWrittenAndTheContentReadsOnFromIt) {
  server_transaction transaction;
  uint8_t sig[16];
  signature_of(sig, 5);
  uint8_t fill = 1;
  // The lengths grow and then shrink, so page 0 is compared both after pages were added and after
  // they were removed.
  for (uint32_t length : {0u, 7964u, 7965u, 30000u, 100u}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> content = bytes_of(length, fill++);
    std::vector<uint8_t> written(container_row_size), stored(container_row_size);
    update_container(6, sig, length, content.data(), written.data());
    ASSERT_TRUE(read_container_head(6, sig, stored.data()));
    EXPECT_EQ(written, stored);
    EXPECT_EQ(retrieve_container_after_head(stored.data()), content);
    if (length == 7965) {  // a count the next rewrites keep
      put_u32le(stored.data() + container_reference_count, 2);
      write_container_head(stored.data());
    }
  }
  // The count set at length 7965 has come through the rewrites to 30000 and to 100 bytes.
  EXPECT_EQ(head_of(6, sig).count, 2u);
  EXPECT_EQ(pages_of(6, sig).size(), 1u);
}

TEST_F(Containers, ObjectContainerListsMeshesThenItemsNullsIncluded) {
  // The 30 spare bytes are less than an item of 80 and must not yield a name.
  std::vector<uint8_t> content(object_container_header_size + 2 * object_container_item_size + 30);
  content[143] = 2;
  content[206] = 0x11;                  // part 0's mesh
  content[206 + 78 + 15] = 0x22;        // part 1's mesh
  content[2640 + 4] = 1;                // item 0: a picture
  content[2640 + 40] = 0x33;
  content[2640 + 80 + 4] = 12;          // item 1: a sound, null signature
  std::vector<named_container> names;
  ASSERT_TRUE(put_container_helper(content.data(), uint32_t(content.size()), names));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].kind, 0);
  EXPECT_EQ(names[0].signature[0], 0x11);
  EXPECT_EQ(names[1].kind, 0);
  EXPECT_EQ(names[1].signature[15], 0x22);
  EXPECT_EQ(names[2].kind, 1);
  EXPECT_EQ(names[2].signature[0], 0x33);
  EXPECT_EQ(names[3].kind, 12);
  EXPECT_EQ(names[3].signature[0], 0);

  // Meshes lie 78 bytes apart from offset 206, so part 31's ends at 206 + 31 * 78 + 16 = 2640, the
  // end of the header. A count of 33 would reach past it; the refusal also empties names.
  content[143] = 33;
  EXPECT_FALSE(put_container_helper(content.data(), uint32_t(content.size()), names));
  EXPECT_TRUE(names.empty());
  // With no parts, the length alone causes the refusal: 2639 is one byte short of the header.
  content[143] = 0;
  EXPECT_FALSE(put_container_helper(content.data(), 2639, names));
  ASSERT_TRUE(put_container_helper(content.data(), 2640, names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace tavrin
