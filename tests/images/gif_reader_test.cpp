/*
 * Builds small GIF files in memory with the builder and checks what the image reader makes of
 * them. Most tests pass a file through read_frames, which opens it, then repeats info, read and
 * next until next_image_frame returns non-zero, and compare the pixels with expected_rgba for the
 * same indexes and table. Tests of skipping, piecewise reads, refusals and memory use drive an
 * image_handle themselves, in the same order of open, info, read, next and close. Random indexes
 * come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>

#include "images/gif_reader.h"
#include "images/image_reader.h"
#include "tests/images/allocation_counter.h"
#include "tests/images/gif_builder.h"

namespace tavrin {
namespace {

using test::gif_bytes;

const gif_bytes four_colours = {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 210, 220};

// Values stay below colours, which must therefore fit both the table and the code size used; for
// code size 2 that means at most 4.
gif_bytes pattern(uint32_t count, uint32_t colours, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  gif_bytes out(count);
  for (auto& v : out) v = uint8_t(rng() % colours);
  return out;
}

// The RGBA that `indexes` must decode to with `table`.
std::vector<uint8_t> expected_rgba(const gif_bytes& indexes, const gif_bytes& table, int transparent = -1) {
  std::vector<uint8_t> out;
  for (uint8_t i : indexes) {
    // An index beyond the table is expected as black: with 12 table bytes, index 4 asks for byte
    // 12 and gets 0.
    for (int c = 0; c < 3; ++c) out.push_back(3u * i + c < table.size() ? table[3 * i + c] : 0);
    // Only alpha changes for the transparent index; its colour stays. The default -1 equals no
    // index, so everything is opaque.
    out.push_back(i == transparent ? 0 : 255);
  }
  return out;
}

// rc is the result of reading this frame. A failed read does not stop read_frames, so a test that
// cares must check it.
struct frame_read {
  int32_t rc = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  image_details details;
};

// Opens `file` and reads every frame whole, then the result of the last
// next_image_frame (or the failing call's code).
std::vector<frame_read> read_frames(const gif_bytes& file, int32_t& last) {
  std::vector<frame_read> frames;
  image_handle record;
  last = open_image_file(record, file.data(), uint32_t(file.size()));
  // With no frames returned, last is the only sign of why the open failed.
  if (last < 0) return frames;
  for (;;) {
    frame_read f;
    get_image_info(record, f.width, f.height);
    get_image_file_info(record, f.details);
    f.pixels.resize(size_t(f.width) * f.height * 4);
    f.rc = read_image(record, f.pixels.data(), uint32_t(f.pixels.size()));
    frames.push_back(f);
    last = next_image_frame(record);
    // 1 says the frames are used up and other values are failures; both end the loop, and the
    // caller tells them apart through last.
    if (last != 0) break;
  }
  close_image(record);
  return frames;
}

TEST(GifReader, VersionsAndTables) {
  gif_bytes indexes = pattern(6 * 5, 4);
  for (const char* version : {"GIF87a", "GIF89a"}) {
    gif_bytes file = test::gif_start(version, 6, 5, four_colours);
    test::gif_frame(file, 0, 0, 6, 5, indexes, 2);
    // The trailer byte is what makes last come out as 1 below.
    file.push_back(0x3B);
    int32_t last = 0;
    auto frames = read_frames(file, last);
    ASSERT_EQ(frames.size(), 1u) << version;
    EXPECT_EQ(last, 1);
    EXPECT_EQ(frames[0].rc, 0);
    EXPECT_EQ(frames[0].pixels, expected_rgba(indexes, four_colours)) << version;
    EXPECT_EQ(frames[0].details.alpha_kind, alpha_none);
    // 12 table bytes at 3 per entry.
    EXPECT_EQ(frames[0].details.colour_count, 4u);
  }
}

TEST(GifReader, NoTablesGiveAGreyRamp) {
  gif_bytes indexes = {0, 1, 1, 0};
  // No table is written and size bits 0 stand for two entries, so the ramp is just black and
  // white. The frame still uses code size 2, since the reader refuses 1.
  gif_bytes file = test::gif_start("GIF89a", 2, 2, {}, 0);
  test::gif_frame(file, 0, 0, 2, 2, indexes, 2);
  file.push_back(0x3B);
  int32_t last = 0;
  auto frames = read_frames(file, last);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pixels, expected_rgba(indexes, {0, 0, 0, 255, 255, 255}));
}

TEST(GifReader, TransparentIndexKeepsItsColour) {
  gif_bytes indexes = {0, 1, 2, 3};
  gif_bytes file = test::gif_start("GIF89a", 4, 1, four_colours);
  // Index 2 is transparent and must come back as 70, 80, 90 with alpha 0, not as black or as a
  // background colour.
  test::gif_control(file, 7, 2);
  test::gif_frame(file, 0, 0, 4, 1, indexes, 2);
  file.push_back(0x3B);
  int32_t last = 0;
  auto frames = read_frames(file, last);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pixels, expected_rgba(indexes, four_colours, 2));
  EXPECT_EQ(frames[0].details.alpha_kind, alpha_one_colour);
  EXPECT_EQ(frames[0].details.delay, 7u);
}

TEST(GifReader, InterlacedFramesComeOutInRowOrder) {
  // Heights 3 and 1 leave some interlace passes without rows, 13 puts rows in all four, and 300x40
  // needs more than one sub-block of data.
  for (auto [w, h] : {std::pair{100u, 3u}, {7u, 1u}, {5u, 13u}, {300u, 40u}}) {
    // Random rows make a misplaced row show up in the comparison.
    gif_bytes indexes = pattern(w * h, 4, w);
    gif_bytes file = test::gif_start("GIF89a", w, h, four_colours);
    test::gif_frame(file, 0, 0, w, h, indexes, 2, true);
    file.push_back(0x3B);
    int32_t last = 0;
    auto frames = read_frames(file, last);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rc, 0) << w << "x" << h;
    EXPECT_EQ(frames[0].pixels, expected_rgba(indexes, four_colours)) << w << "x" << h;
    EXPECT_EQ(last, 1);
  }
}

TEST(GifReader, FullTableWithoutClearKeepsDecoding) {
  gif_bytes table(256 * 3);
  // The first byte of entry n is 21 * n modulo 256. As 21 is odd, all 256 entries differ, so a
  // wrong index cannot hide behind an equal colour.
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
  // 40000 random indexes rarely repeat a pair, so nearly each code adds a string and the 3838 free
  // codes (258 to 4095) are soon used up.
  gif_bytes indexes = pattern(200 * 200, 256, 9);
  // With true a clear code restarts the table when it is full. With false the codes stay at 12
  // bits and the reader must go on with the table as it stands.
  for (bool clear : {true, false}) {
    gif_bytes file = test::gif_start("GIF89a", 200, 200, table);
    test::gif_frame(file, 0, 0, 200, 200, indexes, 8, false, {}, clear);
    file.push_back(0x3B);
    int32_t last = 0;
    auto frames = read_frames(file, last);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rc, 0) << clear;
    EXPECT_EQ(frames[0].pixels, expected_rgba(indexes, table)) << clear;
  }
}

TEST(GifReader, AnimationDetailsAndFrameEnds) {
  gif_bytes first = pattern(4 * 4, 4, 1), second = pattern(2 * 3, 2, 2), third = pattern(1, 4, 3);
  gif_bytes local = {1, 2, 3, 4, 5, 6};
  // The background is index 3, so the details must report the colour 200, 210, 220; the size bits
  // passed as 0 are replaced by those of the table.
  gif_bytes file = test::gif_start("GIF89a", 8, 6, four_colours, 0, 3);
  test::gif_loop(file, 5);
  test::gif_control(file, 12, -1, 2);
  test::gif_frame(file, 0, 0, 4, 4, first, 2);
  // None of these bytes starts a block, so the reader must step over them to reach the next frame.
  file.insert(file.end(), {0x00, 0x17, 0x99});  // stray bytes
  // No control block comes before this frame, so the delay of 12 must still apply. Its rectangle
  // ends at 6 + 2 = 8 and 3 + 3 = 6, exactly on the screen's edges, which is still allowed. The
  // local table has two entries, hence indexes below 2.
  test::gif_frame(file, 6, 3, 2, 3, second, 2, false, local);
  test::gif_control(file, 30, 1);
  // A single pixel in the last corner of the screen. It uses the global table again, so a local
  // table must not outlive its frame.
  test::gif_frame(file, 7, 5, 1, 1, third, 2);
  file.push_back(0x3B);
  int32_t last = 0;
  auto frames = read_frames(file, last);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(frames[0].pixels, expected_rgba(first, four_colours));
  EXPECT_EQ(frames[1].pixels, expected_rgba(second, local));
  EXPECT_EQ(frames[2].pixels, expected_rgba(third, four_colours, 1));
  EXPECT_EQ(frames[0].details.loop_count, 5u);
  EXPECT_EQ(frames[0].details.screen_width, 8u);
  EXPECT_EQ(frames[0].details.background[0], 200);
  EXPECT_EQ(frames[0].details.disposal, 2u);
  EXPECT_EQ(frames[1].details.delay, 12u);  // carried over
  EXPECT_EQ(frames[1].details.frame_left, 6u);
  EXPECT_EQ(frames[1].details.frame_top, 3u);
  EXPECT_EQ(frames[1].details.colour_count, 2u);
  EXPECT_EQ(frames[1].details.alpha_kind, alpha_none);
  EXPECT_EQ(frames[2].details.delay, 30u);
  EXPECT_EQ(frames[2].details.multi_frame, 1u);

  // Skipping a frame without reading it, and a missing trailer.
  image_handle record;
  ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
  // The first frame's pixels were never read, so the reader has to get past its remaining data by
  // itself; the 2x3 size below proves it stands on the second frame.
  ASSERT_EQ(next_image_frame(record), 0);
  uint32_t w = 0, h = 0;
  get_image_info(record, w, h);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 3u);
  close_image(record);
  // Only the last byte goes, so the frames are whole and just the search for a further one runs
  // out of data.
  gif_bytes no_trailer(file.begin(), file.end() - 1);
  read_frames(no_trailer, last);
  EXPECT_EQ(last, image_short_read);
}

TEST(GifReader, LoopCountZeroIsTheSameAsNone) {
  // A loop block with count 0 and no loop block at all must both report 0, so callers cannot tell
  // them apart.
  for (bool with : {true, false}) {
    gif_bytes file = test::gif_start("GIF89a", 1, 1, four_colours);
    if (with) test::gif_loop(file, 0);
    test::gif_frame(file, 0, 0, 1, 1, {1}, 2);
    file.push_back(0x3B);
    int32_t last = 0;
    auto frames = read_frames(file, last);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].details.loop_count, 0u);
  }
}

// Damaged and hostile files, each refused with its code by open or by the
// first frame's read.
TEST(GifReader, RefusesBadFiles) {
  // Takes the screen size, then the frame's left, top, width and height. They need not agree,
  // which is how the cases below get frames that are empty or lie outside the screen.
  auto valid = [](uint32_t sw, uint32_t sh, uint32_t fl, uint32_t ft, uint32_t fw, uint32_t fh) {
    gif_bytes file = test::gif_start("GIF89a", sw, sh, four_colours);
    test::gif_frame(file, fl, ft, fw, fh, pattern(fw * fh, 4), 2);
    file.push_back(0x3B);
    return file;
  };
  gif_bytes good = valid(4, 4, 0, 0, 4, 4);
  // The version and screen take 6 + 7 bytes, four table entries 12 and the frame descriptor 10, so
  // the code size is byte 35.
  const size_t code_size_at = 13 + 12 + 10;  // header, screen, table, descriptor
  // Guards the offset: if the builder's layout changes, the cases that patch this byte would
  // otherwise test something else.
  ASSERT_EQ(good[code_size_at], 2);
  struct bad_case {
    const char* name;
    gif_bytes file;
    int32_t open, read;
  };
  auto with = [&](size_t at, uint8_t value) {
    gif_bytes f = good;
    f[at] = value;
    return f;
  };
  gif_bytes end_early = good;
  // Keeps the code size, the first block's length and one data byte. The descriptor is whole, so
  // open succeeds and only the read runs out.
  end_early.resize(code_size_at + 3);
  // A code above the next free entry: clear then 7 (next free is 6) in 3 bits.
  gif_bytes high = test::gif_start("GIF89a", 4, 4, four_colours);
  // The one data byte holds both 3-bit codes: 4 | 7 << 3 = 60.
  high.insert(high.end(), {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 1, uint8_t(4 | (7 << 3)), 0, 0x3B});
  // More indexes than the frame holds.
  gif_bytes many = test::gif_start("GIF89a", 2, 1, four_colours);
  // The codes are 4, 1, 6, 5. Code 6 stands for two pixels, so the frame of two would get three.
  test::gif_frame(many, 0, 0, 2, 1, {1, 1, 1}, 2);  // the second string overshoots
  many.push_back(0x3B);
  // The image data ends before the frame's pixels.
  gif_bytes few = test::gif_start("GIF89a", 2, 2, four_colours);
  // Three indexes for four pixels, followed by a proper end code.
  test::gif_frame(few, 0, 0, 2, 2, {1, 2, 3}, 2);
  few.push_back(0x3B);
  // open is the code expected from opening and read the one from reading the first frame. Where
  // open is not 0 the read value is unused.
  const bad_case cases[] = {
      {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, image_unknown_format, 0},
      {"short header", {'G', 0, 0, 0}, image_short_read, 0},
      {"short screen", gif_bytes(good.begin(), good.begin() + 10), image_short_read, 0},
      {"short table", gif_bytes(good.begin(), good.begin() + 20), image_short_read, 0},
      {"trailer only", test::gif_start("GIF89a", 4, 4, four_colours), image_short_read, 0},
      {"no image", [&] { auto f = test::gif_start("GIF89a", 4, 4, four_colours); f.push_back(0x3B); return f; }(),
       gif_no_image, 0},
      {"empty screen", valid(0, 4, 0, 0, 4, 4), gif_bad_screen, 0},
      {"screen too wide", valid(16385, 1, 0, 0, 1, 1), gif_bad_screen, 0},
      {"screen too many pixels", valid(16384, 16384, 0, 0, 1, 1), gif_bad_screen, 0},
      {"60000 square", valid(60000, 60000, 0, 0, 1, 1), gif_bad_screen, 0},
      {"empty frame", valid(4, 4, 0, 0, 0, 4), gif_bad_screen, 0},
      {"frame outside", valid(4, 4, 1, 0, 4, 4), gif_frame_outside, 0},
      {"frame left at edge", valid(4, 4, 4, 0, 1, 1), gif_frame_outside, 0},
      {"code size 1", with(code_size_at, 1), gif_bad_code_size, 0},
      {"code size 9", with(code_size_at, 9), gif_bad_code_size, 0},
      {"data ends in frame", end_early, 0, image_short_read},
      {"code too high", high, 0, gif_code_too_high},
      {"too many indexes", many, 0, gif_too_many_pixels},
      {"end code early", few, 0, image_past_end},
  };
  for (const bad_case& c : cases) {
    image_handle record;
    int32_t rc = open_image_file(record, c.file.data(), uint32_t(c.file.size()));
    EXPECT_EQ(rc, c.open) << c.name;
    if (rc < 0) {
      // A refused open must leave no codec in the record, and loading in one call must fail with
      // the same code.
      EXPECT_FALSE(record.codec) << c.name;
      rgba_image image;
      EXPECT_EQ(load_image_from_memory(c.file.data(), c.file.size(), image), c.open) << c.name;
      continue;
    }
    uint32_t w = 0, h = 0;
    get_image_info(record, w, h);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    EXPECT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), c.read) << c.name;
    close_image(record);
  }
}

TEST(GifReader, PiecewiseReadsAndLoadImage) {
  gif_bytes indexes = pattern(9 * 7, 4, 5);
  for (bool interlaced : {false, true}) {
    gif_bytes file = test::gif_start("GIF89a", 9, 7, four_colours);
    test::gif_frame(file, 0, 0, 9, 7, indexes, 2, interlaced);
    file.push_back(0x3B);
    rgba_image image;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), image), 0);
    EXPECT_EQ(image.pixels, expected_rgba(indexes, four_colours));
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
    std::vector<uint8_t> pieces(9 * 7 * 4);
    // 12 bytes are three pixels, a third of a row. The 252 bytes split into 21 equal pieces, so
    // the decoder must keep its place within a row from call to call, interlaced or not.
    for (size_t at = 0; at < pieces.size(); at += 12)
      ASSERT_EQ(read_image(record, pieces.data() + at, uint32_t(std::min<size_t>(12, pieces.size() - at))), 0);
    EXPECT_EQ(pieces, image.pixels);
    uint8_t odd[6];
    // 6 bytes are one and a half pixels. The frame is already used up here, so the size check must
    // come before the check for running past the end.
    EXPECT_EQ(read_image(record, odd, 6), image_not_whole_pixels);
    close_image(record);
  }
}

TEST(GifReader, HugeDeclaredSizesAllocateAlmostNothing) {
  struct huge_case {
    uint32_t screen_width, screen_height, frame_width, frame_height;
  };
  // The first case is refused for its screen of 3.6 thousand million pixels. The second has 16384
  // * 4096 = 67108864 pixels and is accepted. The third has a tiny frame, but its screen alone is
  // too large.
  for (huge_case c : {huge_case{60000, 60000, 60000, 60000}, {16384, 4096, 16384, 4096}, {16384, 16384, 1, 1}}) {
    gif_bytes file = test::gif_start("GIF89a", c.screen_width, c.screen_height, four_colours);
    file.insert(file.end(), {0x2C, 0, 0, 0, 0});
    test::put_u16(file, c.frame_width);
    test::put_u16(file, c.frame_height);
    // The byte 0x04 holds clear code 4 in its low three bits and index 0 in the next three, enough
    // for the single pixel read below.
    file.insert(file.end(), {0, 2, 2, 0x04, 0, 0x3B});  // a clear code, one pixel, then the data ends
    size_t allocated = 0;
    int32_t rc = 0;
    {
      // The file is built outside this block, so that only the reader's own calls run while the
      // counter exists.
      test::allocation_count count;
      image_handle record;
      rc = open_image_file(record, file.data(), uint32_t(file.size()));
      if (rc == 0) {
        uint8_t pixel[4];
        // Reading one pixel makes the decoder start work, so memory it takes only on the first
        // read is counted too.
        read_image(record, pixel, 4);
        close_image(record);
      }
      allocated = count.bytes();
    }
    bool allowed = c.frame_width == 16384;  // exactly 64 million pixels
    EXPECT_EQ(rc, allowed ? 0 : int32_t(gif_bad_screen)) << c.screen_width << "x" << c.screen_height;
    // The limit is 65536 bytes, while one byte per pixel of the accepted frame would take 64 MiB.
    // Memory must thus not grow with the declared size.
    EXPECT_LT(allocated, size_t(64) << 10) << c.screen_width << "x" << c.screen_height;
  }
}

}  // namespace
}  // namespace tavrin
