// The one-time conversion of object containers and rows written by earlier
// versions, on old-layout fixtures made here.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/object_conversion.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin {
namespace {

using sign16 = std::array<uint8_t, 16>;

// Length of an old header, one byte shorter than the 2640 bytes a converted header takes. In both
// layouts the entries start right behind the header.
constexpr uint32_t old_header = 2639;

// An old container: a header whose bytes are numbered by `seed`, then
// entries {type, content signature} of `entry_size` bytes.
std::vector<uint8_t> old_object(uint32_t seed, const std::vector<std::pair<uint8_t, sign16>>& entries,
                                uint32_t entry_size = 46) {
  std::vector<uint8_t> out = test::pattern_bytes(old_header, seed);
  out[142] = 0;  // no mesh parts
  for (const auto& [type, sign] : entries) {
    // All entries of one object start from the same pattern, so they differ only in type and
    // signature. The signature fills bytes 26 to 41: an entry of 42 bytes ends exactly with it,
    // one of 46 has four bytes more.
    std::vector<uint8_t> entry = test::pattern_bytes(entry_size, seed + 100);
    entry[4] = type;
    std::memcpy(&entry[26], sign.data(), 16);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// A test writes old containers and rows in one transaction, calls convert(), then reads the result
// back by row key, because converting gives object containers new signatures that the test does
// not know beforehand.
class ObjectConversion : public test::InventoryTest {
 protected:
  // `count` is taken as given and not derived from the rows and entries that name the container,
  // so a test can pick numbers such as 2 and 3 and follow their sum.
  void store_old(const sign16& sign, const std::vector<uint8_t>& content, uint32_t count = 1) {
    store_inventory_object_container(sign.data(), content.data(), uint32_t(content.size()), count);
  }

  // An old row under `key`, unlinked below the root.
  void add_old_row(int64_t key, uint8_t type, const sign16& sign) {
    item_row row{};
    set_item_link(row, item_field::key, key);
    row[item_field::type] = type;
    std::memcpy(&row[item_field::sign], sign.data(), 16);
    for (size_t link : {item_field::parent, item_field::prev, item_field::next, item_field::first_child})
      set_item_link(row, link, no_item);
    std::memcpy(&row[item_field::name], "old", 3);
    // These offsets belong to the old row layout, so plain numbers stand here: `extra` sits at 141
    // now, while a converted texture row has its texture bytes from 142 on.
    row[104] = 1;                              // worn
    row[105] = 0xA1, row[106] = 0xA2, row[107] = 0xA3;  // texture bytes
    row[108] = 4;                              // origin
    for (int i = 109; i < 141; ++i) row[size_t(i)] = uint8_t(i);  // attachment data
    put_u32le(&row[141], 0xCAFEF00Du);         // extra
    insert_item(row, "test");
  }

  void convert() {
    inventory_transaction transaction;
    convert_object_containers_once();
    ASSERT_EQ(transaction.commit(), 0);
  }

  // Every object container: signature -> {content, count}.
  std::map<sign16, std::pair<std::vector<uint8_t>, uint32_t>> objects() {
    std::map<sign16, std::pair<std::vector<uint8_t>, uint32_t>> out;
    inventory_transaction transaction;
    for (const auto& page : test::take_inventory_snapshot().pages) {
      // A container can span several pages. Taking page 0 alone gives one map entry per container,
      // with the reference count read from that page and the content loaded whole.
      if (page[container_field::typ] != item_object || get_u16le(&page[container_field::page]) != 0) continue;
      sign16 sign;
      std::memcpy(sign.data(), &page[container_field::sign], 16);
      std::vector<uint8_t> content;
      load_inventory_object_container(sign.data(), content);
      out[sign] = {content, get_u32le(&page[container_field::reference_count])};
    }
    transaction.commit();
    return out;
  }

  sign16 row_sign(int64_t key) {
    inventory_transaction transaction;
    item_row row = require_item(key, "test");
    transaction.commit();
    sign16 s;
    std::memcpy(s.data(), &row[item_field::sign], 16);
    return s;
  }

  item_row row_of(int64_t key) {
    inventory_transaction transaction;
    item_row row = require_item(key, "test");
    transaction.commit();
    return row;
  }

  void SetUp() override {
    test::InventoryTest::SetUp();
    inventory_transaction transaction;
    item_row root{};
    for (size_t link : {item_field::parent, item_field::prev, item_field::next, item_field::first_child})
      set_item_link(root, link, no_item);
    insert_item(root, "test");
    ASSERT_EQ(transaction.commit(), 0);
  }

  void with_transaction(const std::function<void()>& body) {
    inventory_transaction transaction;
    body();
    ASSERT_EQ(transaction.commit(), 0);
  }
};

// `content` must be in the new layout and hold more than `i` entries, as nothing is checked here.
// Entry 1, for example, starts at 2640 + 80 = 2720 and its signature at 2760.
sign16 entry_sign(const std::vector<uint8_t>& content, size_t i) {
  sign16 s;
  std::memcpy(s.data(), &content[2640 + 80 * i + 40], 16);
  return s;
}

// A converted container is named by the signature of its whole content, so recomputing it must
// give the name it is stored under.
sign16 signature_of(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  sign16 out;
  std::memcpy(out.data(), s.bytes, 16);
  return out;
}

TEST_F(ObjectConversion, AnObjectInsideTwoOthersIsConvertedOnceAndNamedByBoth) {
  const sign16 a = test::test_sign(1), b = test::test_sign(2), c = test::test_sign(3), tex = test::test_sign(4);
  with_transaction([&] {
    store_old(c, old_object(30, {{item_texture, tex}}), 2);
    store_old(a, old_object(10, {{item_object, c}, {item_mesh, test::test_sign(5)}}));
    store_old(b, old_object(20, {{item_object, c}}));
    add_old_row(1, item_object, a);
    add_old_row(2, item_object, b);
  });
  const std::vector<uint8_t> old_c = old_object(30, {{item_texture, tex}});
  convert();
  auto after = objects();
  ASSERT_EQ(after.size(), 3u);
  const sign16 new_a = row_sign(1), new_b = row_sign(2);
  ASSERT_TRUE(after.count(new_a) && after.count(new_b));
  const auto& content_a = after[new_a].first;
  ASSERT_EQ(content_a.size(), 2640u + 2 * 80);
  // Renaming has to run from the inside out: a's content holds c's signature, so a's own new
  // signature depends on c's new one.
  const sign16 new_c = entry_sign(content_a, 0);
  EXPECT_EQ(entry_sign(after[new_b].first, 0), new_c);
  EXPECT_EQ(entry_sign(content_a, 1), test::test_sign(5));  // a mesh entry keeps its signature
  ASSERT_TRUE(after.count(new_c));
  EXPECT_EQ(after[new_c].second, 2u);
  EXPECT_EQ(signature_of(after[new_c].first), new_c);
  // The header and entry bytes in their new places.
  const auto& content_c = after[new_c].first;
  struct moved { size_t from, to; };
  // The pairs sample the edges of blocks that move. Old bytes 48 and 141 both land 26 places
  // lower, at 22 and 115, while 143 and 2638 land one place higher, the last one filling the final
  // byte of the longer header.
  for (moved m : {moved{0, 0}, moved{14, 14}, moved{31, 16}, moved{36, 21}, moved{48, 22}, moved{141, 115},
                  moved{143, 144}, moved{2638, 2639}})
    EXPECT_EQ(content_c[m.to], old_c[m.from]) << "header byte " << m.from;
  for (size_t zero : {15u, 116u, 130u, 142u}) EXPECT_EQ(content_c[zero], 0) << "header byte " << zero;
  const uint8_t* entry = content_c.data() + 2640;
  const uint8_t* old_entry = old_c.data() + old_header;
  // Up to byte 23 an entry stays in place. The bytes checked from 24 on move up by 14, which takes
  // the signature from 26 to 40.
  for (moved m : {moved{0, 0}, moved{4, 4}, moved{23, 23}, moved{24, 38}, moved{25, 39}, moved{26, 40},
                  moved{41, 55}, moved{42, 56}, moved{43, 57}, moved{45, 59}})
    EXPECT_EQ(entry[m.to], old_entry[m.from]) << "entry byte " << m.from;
  // The 46 old bytes, shifted by 14, end at 46 + 14 = 60. What follows has no source in the old
  // entry and is filled with constants.
  EXPECT_EQ(get_f32le(entry + 60), 1.0f);
  EXPECT_EQ(get_i32le(entry + 68), -1);
  EXPECT_EQ(entry[24], 0);
}

TEST_F(ObjectConversion, TwoObjectsEqualAfterConversionBecomeOneWithSummedCounts) {
  std::vector<uint8_t> d = old_object(50, {}), e = d;
  e[20] = uint8_t(e[20] + 1);  // a byte that the conversion drops
  with_transaction([&] {
    store_old(test::test_sign(1), d, 2);
    store_old(test::test_sign(2), e, 3);
    add_old_row(1, item_object, test::test_sign(1));
    add_old_row(2, item_object, test::test_sign(2));
  });
  convert();
  auto after = objects();
  // The dropped byte was the only difference, so both objects get the same new signature. One
  // container remains, with 2 + 3 = 5 references, and both rows name it.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->second.second, 5u);
  EXPECT_EQ(row_sign(1), after.begin()->first);
  EXPECT_EQ(row_sign(2), after.begin()->first);
}

TEST_F(ObjectConversion, TheLengthChoosesTheEntrySize) {
  struct length_case {
    uint32_t entry_size, entries;
    size_t converted_entries;
  };
  // Only the length past the header tells the two entry sizes apart. 23 entries of 42 bytes make
  // 966 bytes, which is also 21 entries of 46; expecting 23 settles that 42 wins when both fit.
  const length_case cases[] = {{42, 2, 2}, {46, 2, 2}, {46, 3, 3}, {42, 0, 0}, {42, 23, 23}};
  uint32_t n = 1;
  for (const length_case& c : cases) {
    std::vector<std::pair<uint8_t, sign16>> entries(c.entries, {item_texture, test::test_sign(900)});
    // The seed differs per case, so no two contents convert to the same container and merge.
    std::vector<uint8_t> content = old_object(60 + n, entries, c.entry_size);
    with_transaction([&] {
      store_old(test::test_sign(n), content);
      add_old_row(n, item_object, test::test_sign(n));
    });
    ++n;
  }
  convert();
  auto after = objects();
  for (uint32_t k = 1; k < n; ++k) {
    const length_case& c = cases[k - 1];
    const auto& content = after[row_sign(k)].first;
    ASSERT_EQ(content.size(), 2640u + 80 * c.converted_entries) << "case " << k;
    for (size_t i = 0; i < c.converted_entries; ++i) {
      EXPECT_EQ(entry_sign(content, i), test::test_sign(900)) << "case " << k;
      const uint8_t* entry = content.data() + 2640 + 80 * i;
      // A 42-byte entry has no texture bytes of its own: they read as zero.
      if (c.entry_size == 42) {
        EXPECT_EQ(entry[57], 0) << "case " << k;
      }
    }
  }
}

TEST_F(ObjectConversion, TextureRowsGetTheirConstantsAndOtherRowsZero) {
  with_transaction([&] {
    add_old_row(1, item_texture, test::test_sign(1));
    add_old_row(2, item_mesh, test::test_sign(2));
  });
  convert();
  for (int64_t key : {1, 2}) {
    item_row row = row_of(key);
    const bool texture = key == 1;
    EXPECT_EQ(row[item_field::wear_data], 1) << key;
    EXPECT_EQ(row[item_field::origin], 4) << key;
    EXPECT_EQ(get_u32le(&row[item_field::extra]), 0xCAFEF00Du) << key;
    EXPECT_EQ(row[item_field::attachment_data], 109) << key;
    // Both rows had 0xA1 to 0xA3 in their old texture bytes, but these survive in the texture row
    // alone.
    EXPECT_EQ(row[142], texture ? 0xA1 : 0) << key;
    EXPECT_EQ(row[144], texture ? 0xA3 : 0) << key;
    EXPECT_EQ(get_f32le(&row[145]), texture ? 1.0f : 0.0f) << key;
    EXPECT_EQ(get_i32le(&row[153]), texture ? -1 : 0) << key;
    EXPECT_EQ(row_sign(key), key == 1 ? test::test_sign(1) : test::test_sign(2));
  }
}

TEST_F(ObjectConversion, SelfContainingObjectsEndTheConversionWithoutTheirLoop) {
  const sign16 s = test::test_sign(1), a = test::test_sign(2), b = test::test_sign(3);
  with_transaction([&] {
    store_old(s, old_object(70, {{item_object, s}, {item_texture, test::test_sign(9)}}));
    store_old(a, old_object(71, {{item_object, b}}));
    store_old(b, old_object(72, {{item_object, a}}));
    add_old_row(1, item_object, s);
    add_old_row(2, item_object, a);
  });
  convert();
  auto after = objects();
  ASSERT_EQ(after.size(), 3u);
  const auto& content_s = after[row_sign(1)].first;
  ASSERT_EQ(content_s.size(), 2640u + 80);  // only the texture entry stays
  EXPECT_EQ(entry_sign(content_s, 0), test::test_sign(9));
  // The loop is cut once: of a and b, one still names the other, which names nothing.
  const auto& content_a = after[row_sign(2)].first;
  // Which of a and b loses its entry is left open, so 0 and 1 are both accepted. Were a's
  // container missing, operator[] would give empty content and the unsigned subtraction would wrap
  // to a huge count, which fails the last check.
  size_t named = (content_a.size() - 2640) / 80;
  if (named == 1) {
    ASSERT_TRUE(after.count(entry_sign(content_a, 0)));
    EXPECT_EQ(after[entry_sign(content_a, 0)].first.size(), 2640u);
  }
  EXPECT_LE(named, 1u);
}

TEST_F(ObjectConversion, AShortOldContainerIsLeftAsItIsAndLosesItsReferences) {
  const sign16 short_one = test::test_sign(1), holder = test::test_sign(2);
  // 2000 bytes do not even fill the old 2639-byte header, so there is no entry area to convert.
  const std::vector<uint8_t> short_content = test::pattern_bytes(2000, 5);
  with_transaction([&] {
    store_old(short_one, short_content);
    store_old(holder, old_object(80, {{item_object, short_one}, {item_texture, test::test_sign(9)}}));
    add_old_row(1, item_object, short_one);
    add_old_row(2, item_object, holder);
  });
  convert();
  auto after = objects();
  ASSERT_TRUE(after.count(short_one));
  EXPECT_EQ(after[short_one].first, short_content);
  // A container that is not converted has no new signature to offer. The row naming it gets a
  // zeroed signature and the holder loses that entry, while its texture entry stays.
  EXPECT_EQ(row_sign(1), sign16{});
  const auto& content = after[row_sign(2)].first;
  ASSERT_EQ(content.size(), 2640u + 80);
  EXPECT_EQ(entry_sign(content, 0), test::test_sign(9));
}

}  // namespace
}  // namespace tavrin
