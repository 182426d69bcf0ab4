/*
 * Checks the conversions that carry stored mesh parts, objects, containers and domains from one
 * record layout to the next. Sources are filled with numbered or per-part bytes, so a byte that
 * lands in the wrong place shows up as a wrong value, and outputs often start as 0xEE to reveal
 * bytes left untouched. Mesh parts are checked byte by byte on their own first; the object tests
 * then use the same part converters to build their expected values and so check only paging,
 * offsets and keys. Container and object conversions take whole runs of pages and must refuse
 * incomplete or mixed ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/tables/byte_moves.h"
#include "server/core/tables/container_layout_conversion.h"
#include "server/core/tables/domain_layout_conversion.h"
#include "server/core/tables/mesh_part_conversion.h"
#include "server/core/tables/object_layout_conversion.h"

namespace tavrin {
namespace {

// Source bytes 1, 2, 3, ... (never 0), so that every moved byte is seen.
std::vector<uint8_t> numbered(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  // With the default seed the values run from 1 to 251 and then start again, so bytes 0 and 251
  // are both 1. A seed of up to 5 keeps clear of zero, as 5 + 250 = 255.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i % 251);
  return bytes;
}

// A sample byte of a converted record: the source byte it must hold, or
// zero (from = none).
constexpr int none = -1;
// The target comes first here, while a byte_move is written as source, target, size; mixing the
// two orders up still compiles.
struct sample {
  size_t to;
  int from;
};

void expect_samples(const uint8_t* out, const uint8_t* source, std::initializer_list<sample> samples) {
  for (const sample& s : samples) {
    uint8_t expected = s.from == none ? 0 : source[s.from];
    EXPECT_EQ(out[s.to], expected) << "byte " << s.to;
  }
}

TEST(ByteMoves, CopyEachRangeInOrderAndNothingElse) {
  struct moves_case {
    std::vector<byte_move> moves;
    std::vector<uint8_t> expected;  // from source 1, 2, 3, ... over a destination of 0xEE
  };
  // In the third case {4, 0, 2} puts source bytes 5 and 6 at offsets 0 and 1, and {0, 3, 1} puts
  // byte 1 at offset 3; offsets 2, 4 and 5 keep 0xEE. The last case shows that a size of 0 copies
  // nothing.
  const moves_case cases[] = {
      {{}, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {{{0, 0, 6}}, {1, 2, 3, 4, 5, 6}},
      {{{4, 0, 2}, {0, 3, 1}}, {5, 6, 0xEE, 1, 0xEE, 0xEE}},
      {{{0, 1, 3}, {5, 2, 1}}, {0xEE, 1, 6, 3, 0xEE, 0xEE}},  // a later move overwrites
      {{{2, 2, 0}, {1, 5, 1}}, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 2}},
  };
  std::vector<uint8_t> source = numbered(6);
  for (const moves_case& c : cases) {
    std::vector<uint8_t> out(6, 0xEE);
    copy_byte_moves(source.data(), out.data(), c.moves);
    EXPECT_EQ(out, c.expected) << c.moves.size();
  }
}

TEST(MeshPartConversion, SampleBytesLandWhereEachLayoutPutsThem) {
  struct mesh_case {
    void (*convert)(const uint8_t*, uint8_t*);
    size_t from_size, to_size;
    std::initializer_list<sample> samples;
  };
  // The samples sit at the edges of each moved range, where a shift by one would show. The sizes
  // form a chain, 102 to 120 to 125 to 160, each output being the next input. In the second
  // layout, targets 23 and 36 take source bytes 8 and 21, which lie before the sources of their
  // neighbours, so a straight copy with gaps would not pass.
  const mesh_case cases[] = {
      {convert_record_layout_a, 102, 120,
       {{0, 0}, {24, 24}, {25, none}, {31, none}, {32, 25}, {63, 56}, {64, none}, {75, 57},
        {76, 58}, {79, 61}, {80, none}, {81, 63}, {95, 77}, {96, 78}, {119, 101}}},
      {convert_record_layout_b, 120, 125,
       {{0, 0}, {22, 22}, {23, 8}, {36, 21}, {37, 32}, {124, 119}}},
      {convert_record_layout_c, 125, 160,
       {{21, 21}, {22, none}, {23, none}, {24, 22}, {38, 36}, {39, none}, {40, 37}, {127, 124},
        {128, none}, {159, none}}},
  };
  for (const mesh_case& c : cases) {
    SCOPED_TRACE(c.from_size);
    std::vector<uint8_t> source = numbered(c.from_size);
    std::vector<uint8_t> out(c.to_size, 0xEE);  // stale bytes must be cleared
    c.convert(source.data(), out.data());
    expect_samples(out.data(), source.data(), c.samples);
  }
}

// --- objects ---

object_page make_object_page(uint32_t id, uint8_t page_number, uint8_t seed) {
  object_page page{};
  std::vector<uint8_t> bytes = numbered(page.size(), seed);
  // The whole page is filled first and the key fields are written over it afterwards; the other
  // order would lose them. Pages made with the same id agree in x, y and the other fixed fields,
  // so they pass as one object whatever their seeds.
  std::memcpy(page.data(), bytes.data(), page.size());
  page[0] = 7;  // x
  page[1] = 9;  // y
  page[2] = 1;  // exists
  put_u16le(page.data() + 3, 42);
  page[object_page_number_offset] = page_number;
  put_u32le(page.data() + object_id_offset, id);
  return page;
}

// A recognisable mesh part: every byte tells the part's index.
void put_part(uint8_t* at, size_t size, uint8_t index) { std::memset(at, 0x40 + index, size); }

std::vector<uint8_t> converted_part(void (*convert)(const uint8_t*, uint8_t*), size_t from_size,
                                    size_t to_size, uint8_t index) {
  // Builds the expected part with the converter itself, so a fault in a converter's byte map is
  // caught by the mesh part test and not by the callers of this helper.
  std::vector<uint8_t> source(from_size), out(to_size);
  put_part(source.data(), from_size, index);
  convert(source.data(), out.data());
  return out;
}

bool part_at(const object_page& page, size_t offset, const std::vector<uint8_t>& part) {
  // The caller must keep offset plus part size within the page, as nothing is checked here.
  return std::memcmp(page.data() + offset, part.data(), part.size()) == 0;
}

TEST(ObjectConversion, FirstLayoutPagesKeepTheirFieldsAndConvertTheirParts) {
  object_page page0 = make_object_page(5, 0, 3);
  object_page out{};
  convert_object1_page(page0.data(), out.data());
  expect_samples(out.data(), page0.data(),
                 {{0, 0}, {70, 70}, {71, none}, {109, none}, {110, 74}, {117, 81}, {118, 82},
                  {211, 175}, {212, none}, {249, none}, {250, 287}, {257, 294}, {258, 295}});
  std::vector<uint8_t> part(mesh_part_size_2);
  // Page 0 holds two parts: 102 bytes each at 296 and 398 become 120 bytes each at 260 and 380.
  // Both layouts end at byte 500.
  convert_record_layout_a(page0.data() + 296, part.data());
  EXPECT_TRUE(part_at(out, 260, part));
  convert_record_layout_a(page0.data() + 398, part.data());
  EXPECT_TRUE(part_at(out, 380, part));

  object_page page2 = make_object_page(5, 2, 17);
  // The output still holds the converted page 0, so the zeros expected at bytes 10 and 19 also
  // show that old content is cleared.
  convert_object1_page(page2.data(), out.data());
  expect_samples(out.data(), page2.data(), {{0, 0}, {9, 9}, {10, none}, {19, none}});
  for (size_t j = 0; j < 4; ++j) {
    // Later pages hold four parts. The last one moves from 92 + 306 = 398 to 20 + 360 = 380.
    convert_record_layout_a(page2.data() + 92 + 102 * j, part.data());
    EXPECT_TRUE(part_at(out, 20 + 120 * j, part)) << j;
  }
}

// An OBJECT2 object with `count` parts: two on page 0, four on each later page.
std::vector<object_page> object2_with_parts(uint32_t id, uint8_t count) {
  std::vector<object_page> pages{make_object_page(id, 0, 5)};
  pages[0][object2_part_count_offset] = count;
  for (uint8_t i = 0; i < count; ++i) {
    if (i < 2) {
      put_part(pages[0].data() + (i == 0 ? 260 : 380), 120, i);
      continue;
    }
    // Part 9 gives 1 + 7 / 4 = page 2 and slot 7 % 4 = 3, at offset 380. The index rises by one
    // each time, so at most one new page is needed per step.
    size_t page = 1 + (i - 2) / 4;
    if (pages.size() <= page) pages.push_back(make_object_page(id, uint8_t(page), 11));
    put_part(pages[page].data() + 20 + 120 * ((i - 2) % 4), 120, i);
  }
  return pages;
}

TEST(ObjectConversion, SecondToThirdLayoutRepacksPartsThreeToAPage) {
  std::vector<object_page> source = object2_with_parts(77, 10);  // pages 0, 1, 2
  std::swap(source[0], source[2]);  // order of the pages given does not matter
  std::vector<object_page> out;
  ASSERT_EQ(convert_object2_to_object3(source, out), 0);
  ASSERT_EQ(out.size(), 4u);  // 2 on page 0, then 8 parts as 3 + 3 + 2
  // The swap above moved page 0 to index 2.
  const object_page& first = source[2];
  expect_samples(out[0].data(), first.data(),
                 {{0, 0}, {70, 70}, {71, none}, {109, none}, {110, 110}, {211, 211},
                  {212, none}, {239, none}, {240, 250}, {247, 257}});
  EXPECT_EQ(out[0][248], 10);
  for (uint8_t i = 0; i < 10; ++i) {
    // Part 9 lands on page 1 + 7 / 3 = 3 in slot 7 % 3 = 1, at offset 250. In the source it was
    // the last part of page 2, so parts change page as well as offset.
    size_t page = i < 2 ? 0 : 1 + (i - 2) / 3;
    size_t offset = i < 2 ? 250 + 125 * i : 125 + 125 * ((i - 2) % 3);
    EXPECT_TRUE(part_at(out[page], offset, converted_part(convert_record_layout_b, 120, 125, i)))
        << int(i);
  }
  for (size_t k = 1; k < out.size(); ++k) {
    // Every later page repeats the key bytes of page 0 up to the page number, which is counted
    // anew because there are more pages than before.
    EXPECT_EQ(std::memcmp(out[k].data(), out[0].data(), object_page_number_offset), 0);
    EXPECT_EQ(out[k][object_page_number_offset], k);
    EXPECT_EQ(get_u32le(out[k].data() + object_id_offset), 77u);
  }
  EXPECT_TRUE(part_at(out[3], 375, std::vector<uint8_t>(125, 0)));  // third slot of page 3 empty
}

TEST(ObjectConversion, ThirdToFourthLayoutTenPartsGiveOnePlusThreePagesOfThree) {
  // OBJECT3: two parts on page 0 (250, 375), three per later page (125 + 125 j).
  std::vector<object_page> source{make_object_page(9, 0, 21), make_object_page(9, 1, 31),
                                  make_object_page(9, 2, 41), make_object_page(9, 3, 51)};
  source[0][object3_part_count_offset] = 10;
  for (uint8_t i = 0; i < 10; ++i) {
    size_t page = i < 2 ? 0 : 1 + (i - 2) / 3;
    size_t offset = i < 2 ? 250 + 125 * i : 125 + 125 * ((i - 2) % 3);
    put_part(source[page].data() + offset, 125, i);
  }
  std::vector<object_page> out;
  ASSERT_EQ(convert_object3_to_object4(source, out), 0);
  ASSERT_EQ(out.size(), 4u);
  expect_samples(out[0].data(), source[0].data(),
                 {{0, 0}, {98, 98}, {99, none}, {105, none}, {106, 106}, {211, 211}, {212, none},
                  {239, none}, {240, 240}, {248, 248}, {249, none}, {335, none}});
  // The larger part leaves room for only one on page 0. The second part of the old page 0, at 375,
  // therefore moves to the first slot of page 1, at 16.
  EXPECT_TRUE(part_at(out[0], 336, converted_part(convert_record_layout_c, 125, 160, 0)));
  for (uint8_t i = 1; i < 10; ++i) {
    // Nine parts follow the first, three to a page: part 9 gives 1 + 8 / 3 = page 3 and slot 2, at
    // offset 336.
    size_t page = 1 + (i - 1) / 3;
    size_t offset = 16 + 160 * ((i - 1) % 3);
    EXPECT_TRUE(part_at(out[page], offset, converted_part(convert_record_layout_c, 125, 160, i)))
        << int(i);
  }
}

TEST(ObjectConversion, PartCountLimitsAndBrokenObjects) {
  std::vector<object_page> out;
  // One part: only page 0, whatever later pages are stored.
  std::vector<object_page> one{make_object_page(3, 0, 1), make_object_page(3, 1, 2)};
  one[0][object3_part_count_offset] = 1;
  ASSERT_EQ(convert_object3_to_object4(one, out), 0);
  EXPECT_EQ(out.size(), 1u);
  // A count above 32 is taken as 32: 31 parts after the first, 11 pages.
  std::vector<object_page> many{make_object_page(3, 0, 1)};
  many[0][object3_part_count_offset] = 200;
  // 32 parts need only ten source pages after page 0 (2 + 30), so the eleventh is spare and must
  // not matter.
  for (uint8_t k = 1; k <= 11; ++k) many.push_back(make_object_page(3, k, k));
  ASSERT_EQ(convert_object3_to_object4(many, out), 0);
  EXPECT_EQ(out.size(), 12u);

  // Failures leave no output.
  std::vector<object_page> no_first{make_object_page(3, 1, 2)};
  EXPECT_EQ(convert_object2_to_object3(no_first, out), object_conversion_no_page_0);
  // The call before left 12 pages in the output, so this shows that a failure clears it.
  EXPECT_TRUE(out.empty());
  std::vector<object_page> short_object = object2_with_parts(4, 10);
  // Ten parts need pages 0, 1 and 2; without the last one, parts 6 to 9 have no source.
  short_object.pop_back();
  EXPECT_EQ(convert_object2_to_object3(short_object, out), object_conversion_missing_page);
  EXPECT_TRUE(out.empty());
  std::vector<object_page> mixed{make_object_page(3, 0, 1), make_object_page(4, 1, 1)};
  EXPECT_EQ(convert_object3_to_object4(mixed, out), object_conversion_other_object);
}

// --- containers ---

old_container_page old_page(uint8_t type, uint8_t sign_byte, uint16_t number) {
  old_container_page page{};
  page[0] = type;
  // These 16 bytes belong to the key that all pages of one container share.
  std::memset(page.data() + 1, sign_byte, 16);
  page[17] = 2;  // level of detail
  put_u16le(page.data() + container_page_number_offset, number);
  return page;
}

// The old pages of a container holding `content`, with a header whose
// first 12 bytes are 0xA1.. and whose last four are the length.
std::vector<old_container_page> old_container(const std::vector<uint8_t>& content) {
  uint32_t count = old_container_page_count(uint32_t(content.size()));
  std::vector<old_container_page> pages;
  size_t taken = 0;
  for (uint32_t k = 0; k < count; ++k) {
    pages.push_back(old_page(2, 0x33, uint16_t(k)));
    size_t at = container_key_size;
    if (k == 0) {
      for (size_t i = 0; i < 12; ++i) pages[0][at + i] = uint8_t(0xA1 + i);
      put_u32le(pages[0].data() + at + 12, uint32_t(content.size()));
      at += container_header_size;
    }
    // Page 0 has 16 bytes less room because of the header: 1000 bytes are spread as 464, 480 and
    // 56. An empty container still gets its page 0, with nothing to copy.
    size_t n = std::min(old_container_page_size - at, content.size() - taken);
    // Skipped for zero bytes because the data pointer of an empty vector may be null, which memcpy
    // does not allow even for size 0.
    if (n) std::memcpy(pages[k].data() + at, content.data() + taken, n);
    taken += n;
  }
  return pages;
}

TEST(ContainerConversion, ContentSurvivesTheNewPageSize) {
  // The lengths sit on both sides of the page limits: 464 fills the first old page and 7964 the
  // first new one, and one byte more needs another page. 20000 bytes need three new pages, as 7964
  // + 7980 = 15944.
  for (size_t length : {size_t(0), size_t(464), size_t(465), size_t(1000), size_t(7964),
                        size_t(7965), size_t(20000)}) {
    std::vector<uint8_t> content = numbered(length, 9);
    std::vector<old_container_page> pages = old_container(content);
    std::vector<uint8_t> out;
    ASSERT_EQ(convert_container_pages(pages, out), 0) << length;
    uint32_t count = container_page_count(uint32_t(length));
    ASSERT_EQ(out.size(), count * container_page_size) << length;
    std::vector<uint8_t> joined;
    for (uint32_t k = 0; k < count; ++k) {
      // The output is one flat buffer with the pages end to end, so page k starts at k times the
      // page size.
      const uint8_t* page = out.data() + k * container_page_size;
      EXPECT_EQ(std::memcmp(page, pages[0].data(), container_page_number_offset), 0);
      EXPECT_EQ(get_u16le(page + container_page_number_offset), k);
      size_t at = container_key_size;
      if (k == 0) {
        EXPECT_EQ(std::memcmp(page + at, pages[0].data() + at, container_header_size), 0);
        at += container_header_size;
      }
      joined.insert(joined.end(), page + at, page + container_page_size);
    }
    ASSERT_GE(joined.size(), length);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), joined.begin())) << length;
    // What follows the content on the last page must be zero, not left over.
    EXPECT_TRUE(std::all_of(joined.begin() + length, joined.end(), [](uint8_t b) { return b == 0; }));
  }
  // The stated case: 1000 bytes on old pages of 464, 480 and 56 become one page.
  EXPECT_EQ(old_container_page_count(1000), 3u);
  EXPECT_EQ(container_page_count(1000), 1u);
  EXPECT_EQ(container_page_count(7964 + 7980), 2u);
  EXPECT_EQ(container_page_count(7964 + 7981), 3u);
}

TEST(ContainerConversion, BrokenPageRunsAreRefused) {
  std::vector<uint8_t> out;
  std::vector<old_container_page> pages = old_container(numbered(1000));
  std::vector<old_container_page> missing(pages.begin(), pages.begin() + 2);
  EXPECT_EQ(convert_container_pages(missing, out), container_conversion_missing_page);
  std::vector<old_container_page> no_first(pages.begin() + 1, pages.end());
  EXPECT_EQ(convert_container_pages(no_first, out), container_conversion_first_not_page_0);
  std::vector<old_container_page> skipped = pages;
  // The page numbers now run 0, 1, 3.
  put_u16le(skipped[2].data() + container_page_number_offset, 3);
  EXPECT_EQ(convert_container_pages(skipped, out), container_conversion_out_of_sequence);
  std::vector<old_container_page> foreign = pages;
  // Changes one bit inside the 16 shared key bytes, so the middle page belongs to another
  // container although its number fits.
  foreign[1][5] ^= 1;
  EXPECT_EQ(convert_container_pages(foreign, out), container_conversion_out_of_sequence);
  // A length far beyond the pages given.
  std::vector<old_container_page> huge = pages;
  put_u32le(huge[0].data() + container_length_offset, 0xFFFFFFFFu);
  EXPECT_EQ(convert_container_pages(huge, out), container_conversion_missing_page);
  EXPECT_TRUE(out.empty());
}

// --- domains ---

TEST(DomainConversion, RecordMapsAndInPlaceChanges) {
  std::vector<uint8_t> d2 = numbered(domain2_record_size), d3(domain3_record_size, 0xEE);
  // The 16 bytes from 358 move to 472, and the gap opened before them is zero.
  convert_domain2_record(d2.data(), d3.data());
  expect_samples(d3.data(), d2.data(),
                 {{0, 0}, {357, 357}, {358, none}, {471, none}, {472, 358}, {487, 373}});

  std::vector<uint8_t> source3 = numbered(domain3_record_size, 7), d5(domain5_record_size, 0xEE);
  // Here ranges change their order as well: the 16 bytes that the step above placed at 472 go to
  // 376, and those from 352 go behind them to 392.
  convert_domain3_record(source3.data(), d5.data());
  expect_samples(d5.data(), source3.data(),
                 {{0, 0}, {351, 351}, {352, 372}, {375, 395}, {376, 472}, {391, 487}, {392, 352},
                  {401, 361}, {402, none}, {455, none}, {456, 396}, {531, 471}, {532, none},
                  {731, none}});

  std::vector<uint8_t> tail = numbered(domain5_record_size), expect = tail;
  clear_domain5_tail(tail.data());
  // Bytes 488 to 606 are cleared, then the value 2 is written into the first four, so the order
  // matters. Comparing the whole record also proves that nothing outside this range changes.
  std::fill(expect.begin() + 488, expect.begin() + 607, 0);
  put_u32le(expect.data() + 488, 2);
  EXPECT_EQ(tail, expect);

  std::vector<uint8_t> level6 = numbered(domain5_record_size);
  expect = level6;
  set_domain5_level6_value(level6.data());
  put_f32le(expect.data() + 619, 9.0f);
  EXPECT_EQ(level6, expect);
  EXPECT_EQ(level6[619], 0x00);  // 9.0f = 0x41100000, little-endian at 619
  EXPECT_EQ(level6[622], 0x41);

  std::vector<uint8_t> settings(parameter_record_size, 0);
  set_world_settings_level6_value(settings.data());
  EXPECT_EQ(get_f32le(settings.data() + 164), 9.0f);

  uint8_t signature[16], shifted[16];
  for (int i = 0; i < 16; ++i) signature[i] = uint8_t(i + 1);
  // The new byte goes in front and the signature moves up by one, so its last byte, 16, is
  // dropped.
  shifted_signature(signature, 0xAB, shifted);
  EXPECT_EQ(shifted[0], 0xAB);
  EXPECT_EQ(std::memcmp(shifted + 1, signature, 15), 0);
}

}  // namespace
}  // namespace tavrin
