/*
 * Saves pictures as GIF and checks the result in two ways: by looking at fixed places in the
 * file's bytes, and by loading it back through the image reader. Pictures and options come from
 * small helpers, save returns the file, and table_of and min_code_size_of find their way by the
 * table size stored in the file. Where writing may lose colours, mapped_colours works out
 * separately what must come back. The last test drives the writer step by step, in the order
 * output, open, rows, close, to check its refusals.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "images/gif_writer.h"
#include "images/image_reader.h"
#include "images/image_writer.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

// A colours value of 0 asks for 256 entries with near colours merged; other values match colours
// exactly. With transparency on, the key colour takes entry 0.
image_save_options gif_options(uint16_t colours, uint16_t transparency, std::array<uint8_t, 3> key = {0, 0, 0}) {
  image_save_options o;
  o.format = image_format_gif;
  o.colours = colours;
  o.transparency = transparency;
  std::memcpy(o.key_colour, key.data(), 3);
  return o;
}

rgba_image picture(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
  rgba_image p;
  p.width = width;
  p.height = height;
  p.pixels = pixels;
  return p;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A failed save is
// recorded and gives an empty file.
bytes save(const rgba_image& image, const image_save_options& options) {
  std::optional<bytes> out;
  EXPECT_EQ(save_image(image, options, out), 0);
  return out ? *out : bytes{};
}

// The global table's entries as the file holds them.
std::vector<std::array<uint8_t, 3>> table_of(const bytes& file) {
  std::vector<std::array<uint8_t, 3>> table;
  // The low three bits of byte 10 hold k for 2 << k entries: 0 means 2 and 7 means 256. The table
  // starts after the 13 bytes of header and screen.
  uint32_t entries = 2u << (file[10] & 7);
  for (uint32_t i = 0; i < entries; ++i) table.push_back({file[13 + 3 * i], file[14 + 3 * i], file[15 + 3 * i]});
  return table;
}

uint32_t min_code_size_of(const bytes& file) {
  // Steps over the table, an 8-byte control block if there is one, and the 10-byte frame
  // descriptor. With 4 entries and a control block that is 25, 33, then byte 43. It holds only for
  // files without other blocks before the frame.
  size_t at = 13 + 3 * (2u << (file[10] & 7));
  if (file[at] == 0x21) at += 8;
  return file[at + 10];
}

TEST(GifWriter, TableSizes) {
  struct table_case {
    uint16_t colours, transparency;
    uint32_t entries, min_code_size;
  };
  // Entries round up to a power of two, so 17 gives 32. The transparent entry is part of the
  // count, so 4 stays 4, but 2 with transparency becomes 4. The code size is the table's bit
  // count, yet never below 2.
  const table_case cases[] = {
      {2, 0, 2, 2}, {2, 1, 4, 2}, {3, 0, 4, 2}, {4, 1, 4, 2}, {5, 0, 8, 3}, {16, 0, 16, 4},
      {17, 1, 32, 5}, {256, 0, 256, 8}, {0, 0, 256, 8}, {0, 1, 256, 8},
  };
  rgba_image one = picture(1, 1, {9, 8, 7, 255});
  for (const table_case& c : cases) {
    bytes file = save(one, gif_options(c.colours, c.transparency, {1, 2, 3}));
    ASSERT_GT(file.size(), 20u);
    EXPECT_EQ(table_of(file).size(), c.entries) << c.colours << "/" << c.transparency;
    EXPECT_EQ(min_code_size_of(file), c.min_code_size) << c.colours << "/" << c.transparency;
    auto table = table_of(file);
    // The key colour in entry 0 pushes the picture's only colour to entry 1.
    if (c.transparency) {
      EXPECT_EQ(table[0], (std::array<uint8_t, 3>{1, 2, 3}));
      EXPECT_EQ(table[1], (std::array<uint8_t, 3>{9, 8, 7}));
    } else {
      EXPECT_EQ(table[0], (std::array<uint8_t, 3>{9, 8, 7}));
    }
    // The zero length that ends the sub-blocks, then the trailer.
    EXPECT_EQ(file[file.size() - 2], 0x00);
    EXPECT_EQ(file.back(), 0x3B);
  }
}

TEST(GifWriter, NearnessAndFullTable) {
  // Weighted distance 1000 (30 * 10 + 59 * 10 + 11 * 10) shares an entry; 1001 does not.
  rgba_image near = picture(3, 1, {100, 100, 100, 255, 110, 110, 110, 255, 90, 90, 89, 255});
  // The 110 grey lies at exactly 1000 from the first pixel and takes its entry. The third pixel is
  // at 300 + 590 + 11 * 11 = 1011 and gets entry 1.
  bytes file = save(near, gif_options(0, 0));
  auto table = table_of(file);
  EXPECT_EQ(table[0], (std::array<uint8_t, 3>{100, 100, 100}));
  EXPECT_EQ(table[1], (std::array<uint8_t, 3>{90, 90, 89}));
  // Entries the picture does not use are filled with black.
  EXPECT_EQ(table[2], (std::array<uint8_t, 3>{0, 0, 0}));
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  EXPECT_EQ(back.pixels, (bytes{100, 100, 100, 255, 100, 100, 100, 255, 90, 90, 89, 255}));

  // A full 4-entry table: the fifth colour takes the last entry.
  rgba_image five = picture(5, 1, {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 5, 0, 0, 255});
  // With a colour count given only equal colours share an entry, so these close reds stay apart
  // until the table is full.
  file = save(five, gif_options(4, 0));
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  EXPECT_EQ(back.pixels, (bytes{1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 4, 0, 0, 255}));
}

TEST(GifWriter, SemiTransparentPixels) {
  rgba_image p = picture(2, 1, {50, 60, 70, 128, 50, 60, 70, 255});
  // Any alpha below 255 counts as transparent: the pixel comes back as the key colour with alpha 0
  // and its own colour is lost.
  bytes file = save(p, gif_options(4, 1, {7, 7, 7}));
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  EXPECT_EQ(back.pixels, (bytes{7, 7, 7, 0, 50, 60, 70, 255}));
  // Without transparency alpha is ignored, so both pixels come back opaque in the same colour.
  file = save(p, gif_options(4, 0));
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  EXPECT_EQ(back.pixels, (bytes{50, 60, 70, 255, 50, 60, 70, 255}));
}

// The colour each input pixel must come back as: the first table entry that
// matches it, in order of first appearance, or the last entry when full.
bytes mapped_colours(const rgba_image& image, uint32_t colours, bool transparent, std::array<uint8_t, 3> key) {
  // Two colours with transparency count as three, so the size below becomes 4: the key, two
  // colours and one spare.
  uint32_t c = colours == 0 ? 256 : (transparent && colours == 2 ? 3 : colours);
  uint32_t size = 2;
  while (size < c) size *= 2;
  std::vector<std::array<uint8_t, 3>> table;
  if (transparent) table.push_back(key);
  bytes out;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    const uint8_t* p = &image.pixels[i];
    if (transparent && p[3] < 255) {
      out.insert(out.end(), {key[0], key[1], key[2], 0});
      continue;
    }
    size_t found = table.size();
    // The first match wins, even if a later entry is nearer. Entry 0 is left out with transparency
    // on, so that an opaque pixel in the key colour does not turn transparent.
    for (size_t e = transparent ? 1 : 0; e < table.size() && found == table.size(); ++e) {
      int d = 30 * std::abs(table[e][0] - p[0]) + 59 * std::abs(table[e][1] - p[1]) + 11 * std::abs(table[e][2] - p[2]);
      bool match = colours == 0 ? d <= 1000 : (table[e][0] == p[0] && table[e][1] == p[1] && table[e][2] == p[2]);
      if (match) found = e;
    }
    // found still equals the old table size, so after the push it is the index of the new entry.
    if (found == table.size()) {
      if (table.size() < size) table.push_back({p[0], p[1], p[2]});
      else found = size - 1;
    }
    out.insert(out.end(), {table[found][0], table[found][1], table[found][2], uint8_t(found == 0 && transparent ? 0 : 255)});
  }
  return out;
}

TEST(GifWriter, RandomPicturesRoundTrip) {
  std::mt19937 rng(11);
  const uint32_t distinct[] = {2, 3, 17, 200, 256, 300};
  for (uint32_t n : distinct) {
    // Up to three settings per picture: merging near colours, room for the picture's colours up to
    // 256, and just 2, which makes most palettes overflow the table.
    for (uint16_t colours : {uint16_t(0), uint16_t(std::min<uint32_t>(n, 256)), uint16_t(2)}) {
      for (uint16_t transparency : {0, 1}) {
        uint32_t w = 1 + rng() % 90, h = 1 + rng() % 70;
        std::vector<std::array<uint8_t, 4>> palette(n);
        for (auto& c : palette) c = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 8 == 0 ? 0 : 255)};
        rgba_image image = picture(w, h, {});
        for (uint32_t i = 0; i < w * h; ++i) {
          // Runs make long strings, so the code table fills and clears.
          const auto& c = palette[(i / (1 + rng() % 3)) % n == 0 ? 0 : rng() % n];
          image.pixels.insert(image.pixels.end(), c.begin(), c.end());
        }
        std::array<uint8_t, 3> key = {3, 4, 5};
        bytes file = save(image, gif_options(colours, transparency, key));
        rgba_image back;
        ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0) << n << "/" << colours;
        // Compared with the model and not with the source, since merged, overflowing and
        // transparent pixels do not keep their colour.
        EXPECT_EQ(back.pixels, mapped_colours(image, colours, transparency != 0, key))
            << n << " colours, option " << colours << ", transparency " << transparency;
      }
    }
  }
}

TEST(GifWriter, LongDataClearsTheCodeTable) {
  // 256 colours in a pseudo-random order: far more than 4096 strings.
  std::mt19937 rng(3);
  rgba_image image = picture(300, 200, {});
  for (uint32_t i = 0; i < 300 * 200; ++i) {
    // The first channel is v itself, so there are at most 256 colours. They all fit the table and
    // the picture must come back unchanged.
    uint8_t v = uint8_t(rng());
    image.pixels.insert(image.pixels.end(), {v, uint8_t(v ^ 0x55), uint8_t(255 - v), 255});
  }
  bytes file = save(image, gif_options(256, 0));
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  EXPECT_EQ(back.pixels, image.pixels);
}

TEST(GifWriter, IconKeepsItsTransparentPixels) {
  rgba_image icon = picture(21, 21, {});
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      // A disc of radius 9 around (10, 10): x = 1 in the middle row gives 81 and is inside, x = 0
      // gives 100 and is outside.
      bool inside = (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 81;
      icon.pixels.insert(icon.pixels.end(), {uint8_t(x * 12), uint8_t(y * 12), 90, uint8_t(inside ? 255 : 0)});
    }
  // The disc covers 253 pixels, each of its own colour. With the key that makes 254 entries, so no
  // opaque pixel has to share one.
  bytes file = save(icon, gif_options(256, 1));
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  for (size_t i = 0; i < icon.pixels.size(); i += 4) {
    EXPECT_EQ(back.pixels[i + 3], icon.pixels[i + 3]) << i / 4;
    // Only opaque pixels keep their colour; transparent ones come back in the key colour, so just
    // their alpha is compared.
    if (icon.pixels[i + 3] == 255) {
      EXPECT_EQ(bytes(&back.pixels[i], &back.pixels[i] + 3), bytes(&icon.pixels[i], &icon.pixels[i] + 3));
    }
  }
}

TEST(GifWriter, RefusesBadCalls) {
  std::optional<bytes> out;
  rgba_image one = picture(1, 1, {1, 2, 3, 255});
  struct bad_case {
    uint32_t width, height;
    uint16_t colours;
    int32_t code;
  };
  for (const bad_case& c : {bad_case{0, 1, 0, gif_bad_width}, {1, 0, 0, gif_bad_height}, {1, 1, 1, gif_bad_colours},
                            {1, 1, 257, gif_bad_colours}}) {
    // The picture has no pixel bytes, as each case must be refused for its size or colour count.
    rgba_image p = picture(c.width, c.height, {});
    EXPECT_EQ(save_image(p, gif_options(c.colours, 0), out), c.code);
    EXPECT_FALSE(out);
  }
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 2, 1, gif_options(0, 0)), 0);
  EXPECT_EQ(write_image_rows(record, 6, one.pixels.data()), gif_rows_not_whole_pixels);
  // 12 bytes are three pixels for a picture of two. The refusal must take none of them, or the
  // one-pixel write that follows would fail.
  EXPECT_EQ(write_image_rows(record, 12, bytes(12).data()), gif_too_many_pixels_given);
  ASSERT_EQ(write_image_rows(record, 4, one.pixels.data()), 0);
  // One of two pixels was given, so closing reports the gap and hands out no file.
  EXPECT_EQ(close_image_codec(record, &out, 0), gif_incomplete);
  EXPECT_FALSE(out);

  // The record is used again after the failed close, with a new output set before the writer
  // opens.
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 2, 1, gif_options(0, 0)), 0);
  ASSERT_EQ(write_image_rows(record, 4, one.pixels.data()), 0);
  ASSERT_EQ(write_image_rows(record, 4, one.pixels.data()), 0);
  // The picture is already full. The refused pixel must not spoil it, as the close below still has
  // to give a file with the two good pixels.
  EXPECT_EQ(write_image_rows(record, 4, one.pixels.data()), gif_too_many_pixels_given);
  ASSERT_EQ(close_image_codec(record, &out, 0), 0);
  ASSERT_TRUE(out);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(out->data(), out->size(), back), 0);
  EXPECT_EQ(back.pixels, (bytes{1, 2, 3, 255, 1, 2, 3, 255}));
}

}  // namespace
}  // namespace tavrin
