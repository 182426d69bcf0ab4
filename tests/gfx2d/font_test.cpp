/*
 * Checks the pinned fonts from their stored bytes up to drawn pixels. The expected sizes come from
 * read_units, which parses the font files itself, so an error in the font code cannot hide in its
 * own numbers. record_for_file turns a file index into a record that must open that same file, and
 * ink_of reduces a drawn text to a pixel count. The later tests cover widths, fallback glyphs,
 * underline, clipping and the glyph cache, which is shared between fonts and threads.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "foundation/compression/program_resources.h"
#include "gfx2d/font.h"
#include "gfx2d/font_faces.h"
#include "gfx2d/font_files.h"
#include "gfx2d/glyph_cache.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

const std::filesystem::path font_folder = std::filesystem::path(TAVRIN_SOURCE_DIR) / "resources/fonts";

// Font tables store their numbers with the high byte first: the bytes 08 00 give 0x0800 = 2048.
// The cast to uint8_t keeps bytes from 0x80 up from being sign-extended. The caller keeps at +
// size within the string and size at 4 or less.
uint32_t big_endian(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
  return value;
}

// unitsPerEm, usWinAscent and usWinDescent read straight from the file's
// tables, without FreeType.
struct file_units {
  uint32_t units_per_em = 0, win_ascent = 0, win_descent = 0;
};

// A font file starts with 12 bytes that hold the table count at offset 4, followed by one 16-byte
// record per table: the tag first, the table's offset at byte 8. A table that isn't found leaves
// its fields at 0, which is why the caller checks units_per_em before going on.
file_units read_units(const std::string& file) {
  file_units u;
  const uint32_t tables = big_endian(file, 4, 2);
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + size_t(i) * 16;
    const std::string tag = file.substr(record, 4);
    const size_t offset = big_endian(file, record + 8, 4);
    if (tag == "head") u.units_per_em = big_endian(file, offset + 18, 2);
    if (tag == "OS/2") {
      u.win_ascent = big_endian(file, offset + 74, 2);
      u.win_descent = big_endian(file, offset + 76, 2);
    }
  }
  return u;
}

// A record naming each Liberation file by a face of its family and the style flags.
font_record record_for_file(int32_t file, int32_t height) {
  const char* names[] = {"Arial", "Times New Roman", "Courier New"};
  // The files are ordered by family in groups of four, and within a group bit 0 means bold and bit
  // 1 italic. File 6 gives 6 / 4 = 1, Times New Roman, and 6 % 4 = 2, italic. Only files 0 to 11
  // have a name here.
  const int32_t style = file % 4;
  return make_font_record(names[file / 4], height, ((style & 1) ? font_bold : 0) | ((style & 2) ? font_italic : 0));
}

TEST(PinnedFonts, ResourcesHoldTheFilesOfTheRepository) {
  for (int32_t file = 0; file < pinned_font_file_count; ++file) {
    const program_resource* r = find_program_resource(pinned_font_resource_first + file);
    ASSERT_NE(r, nullptr) << file;
    const std::string bytes = read_text(font_folder / pinned_font_file_name(file));
    ASSERT_FALSE(bytes.empty()) << pinned_font_file_name(file);
    // The resource is the file behind a header of five bytes, the last of which is the method.
    // This has to be an assertion that stops the test, since the memcmp below relies on the size.
    ASSERT_EQ(r->size, bytes.size() + 5);
    EXPECT_EQ(r->data[4], 0) << "stored, method 0";
    EXPECT_EQ(std::memcmp(r->data + 5, bytes.data(), bytes.size()), 0) << pinned_font_file_name(file);
  }
  EXPECT_TRUE(std::filesystem::exists(font_folder / "LICENSE-Liberation.txt"));
  EXPECT_TRUE(std::filesystem::exists(font_folder / "LICENSE-DejaVu.txt"));
}

TEST(PinnedFonts, PixelSizeFollowsTheCellHeightFormula) {
  // The loop ends before fallback_face because record_for_file can name only the three families in
  // front of it.
  for (int32_t file = 0; file < fallback_face; ++file) {
    const file_units u = read_units(read_text(font_folder / pinned_font_file_name(file)));
    ASSERT_GT(u.units_per_em, 0u);
    for (int32_t height : {12, 16, 24}) {
      // The size is in 1/64 pixel, chosen so that ascent plus descent fill the requested height,
      // and the division truncates. With made-up metrics of 2048 units and a sum of 2304, height
      // 16 gives 16 * 2048 * 64 / 2304 = 910, about 14.2 pixels.
      const int64_t expected = int64_t(height) * u.units_per_em * 64 / (u.win_ascent + u.win_descent);
      EXPECT_EQ(font_pixel_size_64(record_for_file(file, height)), expected)
          << pinned_font_file_name(file) << " at " << height;
      font f = open_font(record_for_file(file, height));
      EXPECT_EQ(f.file, file);
      EXPECT_EQ(font_text_height(f), height) << pinned_font_file_name(file) << " at " << height;
      EXPECT_NEAR(f.ascent, height * int64_t(u.win_ascent) / (u.win_ascent + u.win_descent), 1);
    }
  }
  EXPECT_EQ(font_pixel_size_64(make_font_record("Arial", -20)), 20 * 64);  // a character height
  // A negative height sets the em size and not the cell height, so the cell of this face comes out
  // taller than 20.
  EXPECT_GT(font_text_height(open_font(make_font_record("Arial", -20))), 20);
}

TEST(PinnedFonts, FaceNamesMapToTheirFamilies) {
  const std::pair<const char*, font_family> expected[] = {
      {"Tahoma", font_family::sans},          {"Times New Roman", font_family::serif},
      {"Arial", font_family::sans},           {"Arial Black", font_family::sans},
      {"Comic Sans MS", font_family::sans},   {"Courier New", font_family::mono},
      {"Franklin Gothic Medium", font_family::sans}, {"Georgia", font_family::serif},
      {"Impact", font_family::sans},          {"Lucida Console", font_family::mono},
      {"Microsoft Sans Serif", font_family::sans}, {"Palatino Linotype", font_family::serif},
      {"Sylfaen", font_family::serif},        {"Trebuchet MS", font_family::sans},
      {"Verdana", font_family::sans},         {"Kartika", font_family::sans},
      {"Vrinda", font_family::sans},          {"Courier", font_family::mono},
  };
  // The loop compares entry i with face_names[i], so the table above must keep the same order, and
  // the counts must agree before anything is indexed.
  ASSERT_EQ(std::size(expected), size_t(face_name_count));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(face_names[i].name, expected[i].first);
    EXPECT_EQ(family_of_face(expected[i].first), expected[i].second) << expected[i].first;
  }
  // The lookup ignores case, and names that aren't in the table, the empty one included, fall back
  // to the sans family.
  EXPECT_EQ(family_of_face("courier new"), font_family::mono);
  EXPECT_EQ(family_of_face("Wingdings"), font_family::sans);
  EXPECT_EQ(family_of_face(""), font_family::sans);
  // An unknown face loses only its family; the bold flag still selects the bold file.
  EXPECT_EQ(open_font(make_font_record("No Such Face", 16, font_bold)).file, pinned_file_for(font_family::sans, true, false));
}

TEST(PinnedFonts, MonoAdvanceIsEqualForEveryAsciiCharacter) {
  for (int32_t height : {12, 16, 24}) {
    for (font_quality quality : {font_quality::grey, font_quality::draft}) {
      font f = open_font(make_font_record("Courier New", height), quality);
      const int32_t advance = glyph_advance(f, U'M');
      EXPECT_GT(advance, 0);
      for (char32_t c = 32; c < 127; ++c) EXPECT_EQ(glyph_advance(f, c), advance) << char(c) << " at " << height;
      EXPECT_EQ(cell_width(f), advance);
      // The width of a run is the plain sum of its advances, with nothing added between
      // characters.
      EXPECT_EQ(text_width(f, u"0123456789"), 10 * advance);
    }
  }
}

TEST(PinnedFonts, FittedFontAtScaleTwoIsAtMostTwiceTheUnscaledHeight) {
  for (const char* name : {"Tahoma", "Microsoft Sans Serif", "Times New Roman", "Courier New"}) {
    const int32_t target = font_text_height(open_font(make_font_record(name, 12), font_quality::draft)) * 2;
    // The search starts at 2 * 12 = 24 and steps down while the cell is taller than the target.
    // The checks after it allow two steps at most, down to 22.
    int32_t height = 24;
    while (height >= 6 && font_text_height(open_font(make_font_record(name, height), font_quality::draft)) > target) {
      --height;
    }
    EXPECT_LE(font_text_height(open_font(make_font_record(name, height), font_quality::draft)), target) << name;
    EXPECT_GE(height, 22) << name;
  }
}

TEST(PinnedFonts, ItalicWidthAddsAnEighthOfTheHeight) {
  font italic = open_font(make_font_record("Arial", 24, font_italic));
  int32_t sum = 0;
  for (char16_t c : std::u16string_view(u"Hello")) sum += glyph_advance(italic, c);
  // The extra is added once per run and not per glyph: 24 / 8 = 3 pixels. An empty text gets 0,
  // not 3.
  EXPECT_EQ(text_width(italic, u"Hello"), sum + font_text_height(italic) / 8);
  EXPECT_EQ(text_width(italic, u""), 0);
  font upright = open_font(make_font_record("Arial", 24));
  EXPECT_EQ(text_width(upright, u"Hello"), glyph_advance(upright, U'H') + glyph_advance(upright, U'e') +
                                                2 * glyph_advance(upright, U'l') + glyph_advance(upright, U'o'));
}

// Ink pixels of a text drawn white on black.
int ink_of(const font& f, std::u16string_view text) {
  surface s;
  make_surface(s, 64, 40, pixel_from_color(0));
  paint_context c = make_paint_context(s);
  draw_text(c, f, 4, 4, text, 0xFFFFFF);
  // The mask drops alpha, because the black background is 0xFF000000 and would otherwise count as
  // ink. Partly covered grey pixels do count.
  return int(std::count_if(s.pixels.begin(), s.pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }));
}

TEST(PinnedFonts, MissingGlyphsComeFromTheFallbackOrAreTheBox) {
  font f = open_font(make_font_record("Arial", 24));
  // Braille is in the fallback face only; U+10FFFD in neither.
  EXPECT_GT(glyph_advance(f, U'\u2801'), 0);
  EXPECT_GT(ink_of(f, u"\u2801"), 0);
  // This character takes two char16_t units. The width check below therefore also shows that the
  // pair is read as one character and not as two missing ones.
  const std::u16string none = u"\U0010FFFD";
  EXPECT_GT(ink_of(f, none), 0);
  EXPECT_EQ(text_width(f, none), glyph_advance(f, 0x10FFFD));
  EXPECT_EQ(ink_of(f, u"  "), 0);
}

TEST(PinnedFonts, UnderlineRunsUnderTheWholeRunBelowTheBaseline) {
  for (font_quality quality : {font_quality::grey, font_quality::draft}) {
    font f = open_font(make_font_record("Arial", 20, font_underline), quality);
    EXPECT_GT(f.underline_top, f.ascent - 1);
    EXPECT_LT(f.underline_top, f.ascent + f.descent);
    surface s;
    make_surface(s, 120, 40, pixel_from_color(0));
    paint_context c = make_paint_context(s);
    const int32_t width = draw_text(c, f, 3, 2, u"a b", 0x00FF00);
    for (int32_t x = 0; x < 120; ++x) {
      const bool under = x >= 3 && x < 3 + width;
      // The comparison works both ways: the pixels of this row are pure green inside the run, the
      // space between the letters included, and not green outside it.
      EXPECT_EQ(surface_pixel(s, x, 2 + f.underline_top) == pixel_from_color(0x00FF00), under) << x;
    }
  }
}

TEST(PinnedFonts, ThreadsDrawingAtOnceGetTheSamePixels) {
  auto render = [](surface& s) {
    make_surface(s, 200, 30, pixel_from_color(0));
    paint_context c = make_paint_context(s);
    font f = open_font(make_font_record("Palatino Linotype", 19, font_italic));
    draw_text(c, f, 2, 2, u"Threads share the cache \u00C6\u00D8", 0xFFFFFF);
  };
  surface alone;
  // The vector gets its full size before the threads start, as each thread keeps a reference to
  // its element.
  std::vector<surface> drawn(4);
  std::vector<std::thread> threads;
  for (surface& s : drawn) threads.emplace_back([&render, &s] { render(s); });
  for (std::thread& t : threads) t.join();
  // The reference is drawn after the threads have finished. Drawn first, it would fill the glyph
  // cache and leave the threads nothing to compete for.
  render(alone);
  for (const surface& s : drawn) EXPECT_EQ(s.pixels, alone.pixels);
}

TEST(PinnedFonts, GlyphsAreRenderedOnce) {
  font f = open_font(make_font_record("Georgia", 17, font_bold));
  text_width(f, u"cache me");
  const size_t after_first = glyph_cache_size();
  text_width(f, u"cache me");
  // "me cache" has the same characters as "cache me", so drawing them must find the glyphs that
  // measuring has already put into the cache.
  ink_of(f, u"me cache");
  EXPECT_EQ(glyph_cache_size(), after_first);
}

TEST(PinnedFonts, OpaqueRunFillsItsCellAndTextIsClipped) {
  font f = open_font(make_font_record("Tahoma", 16), font_quality::draft);
  surface s;
  make_surface(s, 100, 30, pixel_from_color(0));
  paint_context c = make_paint_context(s);
  const uint32_t background = 0x0000FF;
  const int32_t width = draw_text(c, f, 10, 5, u"Run", 0xFFFFFF, &background);
  EXPECT_EQ(width, text_width(f, u"Run"));
  int red = int(std::count(s.pixels.begin(), s.pixels.end(), pixel_from_color(background)));
  int white = int(std::count(s.pixels.begin(), s.pixels.end(), pixel_from_color(0xFFFFFF)));
  EXPECT_EQ(red + white, width * font_text_height(f));  // draft: every pixel one or the other
  EXPECT_GT(white, 0);
  make_surface(s, 100, 30, pixel_from_color(0));
  // The right edge of a rect is exclusive: columns 10 and 11 of the run may be drawn, and the
  // check starts at column 12.
  set_clip(c, region(rect{0, 0, 12, 30}));
  draw_text(c, f, 10, 5, u"Run", 0xFFFFFF, &background);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 12; x < 100; ++x) ASSERT_EQ(surface_pixel(s, x, y), pixel_from_color(0));
  }
}

}  // namespace
}  // namespace tavrin
