// The choice of camera format and the conversion of camera buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "webcam/capture/camera_frames.h"

namespace tavrin {
namespace {

constexpr uint32_t yuyv = camera_fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t mjpg = camera_fourcc('M', 'J', 'P', 'G');
constexpr uint32_t bgr3 = camera_fourcc('B', 'G', 'R', '3');
// Serves as the format that the choice does not accept.
constexpr uint32_t h264 = camera_fourcc('H', '2', '6', '4');

// The request is 640 x 360 throughout. Size is decided before format, so a fitting MJPEG size
// beats a larger YUYV one, and YUYV wins only at equal size.
TEST(CameraFormat, TheSmallestSizeAtLeastTheRequestedOneElseTheLargestUncompressedFirst) {
  struct row {
    const char* name;
    std::vector<camera_format_offer> offers;
    bool found;
    camera_format chosen;
  };
  // In the first row 320 x 180 is too small, and of the two sizes that fit 640 x 480 is the
  // smaller. An offer must reach both the width and the height: 1280 x 300 is wide enough but too
  // short, so 700 x 400 is taken. When none fits, the largest wins, here 352 x 288.
  const row rows[] = {
      {"YUYV only, sizes around the request",
       {{yuyv, 320, 180}, {yuyv, 640, 480}, {yuyv, 1280, 720}},
       true,
       {camera_pixels::yuyv, yuyv, 640, 480}},
      {"MJPEG only", {{mjpg, 1920, 1080}, {mjpg, 800, 600}}, true, {camera_pixels::mjpeg, mjpg, 800, 600}},
      {"both at the same size: YUYV", {{mjpg, 640, 360}, {yuyv, 640, 360}}, true, {camera_pixels::yuyv, yuyv, 640, 360}},
      {"MJPEG closer than YUYV", {{yuyv, 1280, 720}, {mjpg, 640, 360}}, true, {camera_pixels::mjpeg, mjpg, 640, 360}},
      {"all below: the largest", {{yuyv, 160, 120}, {yuyv, 352, 288}, {mjpg, 320, 240}}, true,
       {camera_pixels::yuyv, yuyv, 352, 288}},
      {"a wide size too short does not fit", {{yuyv, 1280, 300}, {yuyv, 700, 400}}, true,
       {camera_pixels::yuyv, yuyv, 700, 400}},
      {"packed BGR24", {{bgr3, 640, 360}}, true, {camera_pixels::bgr24, bgr3, 640, 360}},
      {"only formats not accepted", {{h264, 640, 360}}, false, {}},
      {"nothing listed", {}, false, {}},
  };
  for (const row& r : rows) {
    camera_format chosen;
    EXPECT_EQ(choose_camera_format(r.offers, 640, 360, chosen), r.found) << r.name;
    // Without a match there is no chosen format to compare.
    if (!r.found) continue;
    EXPECT_EQ(chosen.pixels, r.chosen.pixels) << r.name;
    EXPECT_EQ(chosen.fourcc, r.chosen.fourcc) << r.name;
    EXPECT_EQ(chosen.width, r.chosen.width) << r.name;
    EXPECT_EQ(chosen.height, r.chosen.height) << r.name;
  }
}

// A 3 x 2 BGRX picture: pixel (x, y) is B = 10 y + x, G = 100, R = 200.
std::vector<uint8_t> bgrx_rows(int64_t pitch, bool bottom_up) {
  // The last row needs only its 12 bytes of pixels and no padding: pitch 16 gives 28 bytes.
  // Padding keeps the value 0xEE, so a copy that ignored the pitch would show it in the picture.
  std::vector<uint8_t> buffer(size_t(pitch) + 12, 0xEE);
  for (uint32_t y = 0; y < 2; ++y) {
    // Bottom-up storage puts picture row 0 into stored row 1 and row 1 into stored row 0.
    uint32_t stored_row = bottom_up ? 1 - y : y;
    for (uint32_t x = 0; x < 3; ++x) {
      uint8_t* p = &buffer[size_t(stored_row * pitch + x * 4)];
      p[0] = uint8_t(10 * y + x);
      p[1] = 100;
      p[2] = 200;
      // The fourth byte is deliberately not 255, so the alpha check fails if it is copied instead
      // of being set.
      p[3] = 7;
    }
  }
  return buffer;
}

// Checks the picture of bgrx_rows after conversion to RGBA: red 200 now comes first and the
// varying blue third. Blue differs for each pixel, so swapped rows or columns are noticed. The
// size is asserted before pixels are read, because a wrong size would make the offsets invalid.
void expect_reference_picture(const rgba_image& out, const char* name) {
  ASSERT_EQ(out.width, 3u) << name;
  ASSERT_EQ(out.height, 2u) << name;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      const uint8_t* p = &out.pixels[(y * 3 + x) * 4];
      EXPECT_EQ(p[0], 200) << name;
      EXPECT_EQ(p[1], 100) << name;
      EXPECT_EQ(p[2], 10 * y + x) << name;
      EXPECT_EQ(p[3], 255) << name;
    }
}

TEST(CameraBuffers, BgrxRowsFollowThePitchAndANegativePitchTurnsABottomUpBufferRightWayUp) {
  struct row {
    const char* name;
    int64_t pitch;
    bool bottom_up;
    bool copied;
  };
  // The pitch may exceed the 12 bytes of a row by at most 1024, so 12 + 1025 = 1037 is the first
  // value refused. A pitch of 8 cannot hold three pixels of 4 bytes.
  const row rows[] = {
      {"tight rows", 12, false, true},
      {"padded rows", 16, false, true},
      {"bottom-up rows, negative pitch", -16, true, true},
      {"pitch above width x 4 + 1024", 12 + 1025, false, false},
      {"pitch below one row", 8, false, false},
  };
  for (const row& r : rows) {
    int64_t step = r.pitch < 0 ? -r.pitch : r.pitch;
    std::vector<uint8_t> buffer = bgrx_rows(step, r.bottom_up);
    // With a negative pitch the top picture row is the last one stored: for -16 reading starts at
    // offset 16 and the next row is at 0.
    size_t first_row = r.pitch < 0 ? size_t(step) : 0;
    rgba_image out;
    EXPECT_EQ(copy_bgrx_sample_to_image(buffer.data(), buffer.size(), first_row, r.pitch, 3, 2, out), r.copied)
        << r.name;
    if (r.copied) expect_reference_picture(out, r.name);
  }
}

TEST(CameraBuffers, BottomUpBgr24RowsComeOutTopDownAndAShortBufferIsRefused) {
  // Three pixels take 9 bytes, and the next multiple of 4 is 12.
  constexpr uint32_t stride = 12;  // 3 pixels of 3 bytes, padded to 4
  std::vector<uint8_t> buffer(stride * 2, 0);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      // Picture row 0 is written at offset 12 and row 1 at offset 0.
      uint8_t* p = &buffer[(1 - y) * stride + x * 3];
      p[0] = uint8_t(10 * y + x);
      p[1] = 100;
      p[2] = 200;
    }
  rgba_image out;
  ASSERT_TRUE(copy_bgr24_rows(buffer.data(), buffer.size(), stride, 3, 2, out));
  expect_reference_picture(out, "bottom-up BGR24");

  rgba_image untouched;
  // Leaves 20 of the 24 bytes. The pixels of the second stored row end at 12 + 9 = 21, so the
  // shortage reaches a real pixel and not just padding.
  EXPECT_FALSE(copy_bgr24_rows(buffer.data(), buffer.size() - 4, stride, 3, 2, untouched));
  // A refusal must leave the output image as it was, here with width 0.
  EXPECT_EQ(untouched.width, 0u);
}

TEST(CameraBuffers, FramesOutsideTheBoundsOrShorterThanTheirRowsAreDropped) {
  // 1024 bytes, exactly 8 rows of 64 YUYV pixels. The same buffer is too short for BGRX, which
  // needs 256 x 8 = 2048, and for RGB24, which needs 192 x 8 = 1536. Its zeros do not begin with a
  // JPEG start marker.
  std::vector<uint8_t> buffer(64 * 8 * 2);
  struct row {
    const char* name;
    camera_stream_format format;
    size_t bytes;
  };
  const row rows[] = {
      {"YUYV one byte short", {camera_pixels::yuyv, 64, 8, 128}, 64 * 8 * 2 - 1},
      {"YUYV stride below a row", {camera_pixels::yuyv, 64, 8, 100}, 64 * 8 * 2},
      {"wider than 4096", {camera_pixels::yuyv, 4098, 1, 4098 * 2}, 64 * 8 * 2},
      {"taller than 4096", {camera_pixels::bgrx, 1, 4097, 4}, 64 * 8 * 2},
      {"BGRX short", {camera_pixels::bgrx, 64, 8, 256}, 64 * 8 * 2},
      {"RGB24 short", {camera_pixels::rgb24, 64, 8, 192}, 64 * 8 * 2},
      {"JPEG that is not one", {camera_pixels::mjpeg, 64, 8, 0}, 64 * 8 * 2},
      {"no format", {camera_pixels::none, 64, 8, 128}, 64 * 8 * 2},
  };
  for (const row& r : rows) {
    rgba_image out;
    EXPECT_FALSE(convert_camera_frame(r.format, buffer.data(), r.bytes, out)) << r.name;
    EXPECT_TRUE(out.pixels.empty()) << r.name;
  }
}

// Colour bars in YUYV (BT.601 limited range): white, yellow, cyan, green,
// magenta, red, blue, black, each 16 pixels wide.
std::vector<uint8_t> yuyv_colour_bars(uint32_t width, uint32_t height) {
  // Each entry is luma, then U, then V.
  const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                              {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  std::vector<uint8_t> frame(size_t(width) * height * 2);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; x += 2) {
      // Column 40 falls in bar 40 / 16 = 2, cyan; after 128 columns the bars repeat.
      const uint8_t* bar = bars[(x / 16) % 8];
      // Two neighbouring pixels share 4 bytes, in the order Y, U, Y, V. The loop steps by such
      // pairs, so the width has to be even.
      uint8_t* p = &frame[(size_t(y) * width + x) * 2];
      uint8_t luma = uint8_t(bar[0] + (y % 3));  // a little texture across the rows
      p[0] = luma;
      p[1] = bar[1];
      p[2] = luma;
      p[3] = bar[2];
    }
  return frame;
}

// Converts the frame with libswscale to give an independent reference. The full chroma flag
// interpolates U and V horizontally, so colours mix where two bars meet.
rgba_image swscale_rgba(const std::vector<uint8_t>& yuyv_frame, uint32_t width, uint32_t height) {
  SwsContext* context = sws_getContext(int(width), int(height), AV_PIX_FMT_YUYV422, int(width), int(height),
                                       AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                       nullptr, nullptr, nullptr);
  rgba_image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t(width) * height * 4);
  // YUYV and RGBA are packed formats and use the first plane only, but libswscale takes arrays of
  // plane pointers and strides.
  const uint8_t* source[4] = {yuyv_frame.data(), nullptr, nullptr, nullptr};
  int source_stride[4] = {int(width * 2), 0, 0, 0};
  uint8_t* destination[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
  int destination_stride[4] = {int(width * 4), 0, 0, 0};
  sws_scale(context, source, source_stride, 0, int(height), destination, destination_stride);
  sws_freeContext(context);
  return out;
}

TEST(CameraBuffers, YuyvColourBarsMatchLibswscaleWithinOne) {
  constexpr uint32_t width = 128, height = 6;
  std::vector<uint8_t> frame = yuyv_colour_bars(width, height);
  rgba_image ours;
  ASSERT_TRUE(convert_camera_frame({camera_pixels::yuyv, width, height, width * 2}, frame.data(), frame.size(), ours));
  rgba_image oracle = swscale_rgba(frame, width, height);
  int worst = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Compares columns 2 to 13 of each 16-column bar; column 17, for example, is the second of
      // its bar and is skipped.
      if (x % 16 < 2 || x % 16 > 13) continue;  // the oracle blends chroma across a bar's edges
      for (int c = 0; c < 3; ++c) {
        size_t at = (size_t(y) * width + x) * 4 + size_t(c);
        // The bytes are widened to int first, so a difference in either direction keeps its sign
        // until abs. The largest one is kept, and a single check after the loops reports it.
        worst = std::max(worst, std::abs(int(ours.pixels[at]) - int(oracle.pixels[at])));
      }
      EXPECT_EQ(ours.pixels[(size_t(y) * width + x) * 4 + 3], 255);
    }
  EXPECT_LE(worst, 1);
}

// A baseline JPEG of the picture, made by libjpeg with its standard tables.
std::vector<uint8_t> encode_jpeg(const rgba_image& picture) {
  jpeg_compress_struct compress;
  jpeg_error_mgr errors;
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it. The standard handler ends the process on a fatal error.
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output itself and grows it as needed. Pointer and size are final only
  // after jpeg_finish_compress, and the memory is the caller's to free.
  jpeg_mem_dest(&compress, &memory, &size);
  compress.image_width = picture.width;
  compress.image_height = picture.height;
  compress.input_components = 4;
  compress.in_color_space = JCS_EXT_RGBA;
  // Has to follow the input colour space, from which the defaults are derived, and precede the
  // quality and coding settings, which it would otherwise overwrite.
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, 90, TRUE);
  // Optimized coding would build tables for this picture alone; a stream without them could then
  // not be decoded with the standard ones.
  compress.optimize_coding = FALSE;
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[size_t(compress.next_scanline) * picture.width * 4]);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);
  // Destroying the compressor does not release the output buffer, so it can still be copied here
  // and is freed afterwards.
  std::vector<uint8_t> bytes(memory, memory + size);
  std::free(memory);
  return bytes;
}

// The same JPEG with its DHT segments taken out, as many cameras send it.
std::vector<uint8_t> without_huffman_tables(const std::vector<uint8_t>& jpeg) {
  // The first two bytes are the start marker, which has no length field.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    uint8_t marker = jpeg[at + 1];
    // Start of scan: the compressed data behind it is not divided into segments with lengths, so
    // the walk stops and the rest is copied unchanged.
    if (marker == 0xDA) break;
    // The length is big-endian and counts its own two bytes but not the marker: bytes 00 43 mean
    // 67, so the segment takes 69 bytes in all.
    size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // 0xC4 marks a segment of Huffman tables; other segments are kept in their order.
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

TEST(CameraBuffers, AJpegFrameWithoutHuffmanTablesDecodesWithTheStandardOnes) {
  rgba_image picture;
  picture.width = 48;
  picture.height = 32;
  picture.pixels.resize(48 * 32 * 4);
  for (uint32_t i = 0; i < 48 * 32; ++i) {
    // Red wraps around at 256, so i = 52 gives 260 - 256 = 4. Green and blue stay in range: green
    // ends at 31 x 8 = 248 and blue at 255 - 47 x 5 = 20.
    picture.pixels[i * 4] = uint8_t(i * 5);
    picture.pixels[i * 4 + 1] = uint8_t((i / 48) * 8);
    picture.pixels[i * 4 + 2] = uint8_t(255 - (i % 48) * 5);
    picture.pixels[i * 4 + 3] = 255;
  }
  std::vector<uint8_t> whole = encode_jpeg(picture);
  std::vector<uint8_t> stripped = without_huffman_tables(whole);
  // Makes sure that tables were really removed; otherwise the comparison below would prove
  // nothing.
  ASSERT_LT(stripped.size(), whole.size());

  camera_stream_format format{camera_pixels::mjpeg, 48, 32, 0};
  rgba_image from_whole, from_stripped;
  ASSERT_TRUE(convert_camera_frame(format, whole.data(), whole.size(), from_whole));
  ASSERT_TRUE(convert_camera_frame(format, stripped.data(), stripped.size(), from_stripped));
  // JPEG loses detail against the source picture, but both streams hold the same compressed data,
  // so their decoded pixels must agree exactly.
  EXPECT_EQ(from_whole.pixels, from_stripped.pixels);
  // A stream that already has its tables comes back byte for byte.
  EXPECT_EQ(complete_jpeg_tables(whole.data(), whole.size()), whole);

  // The stream is 48 pixels wide while the format promises 64, and such a frame is refused.
  camera_stream_format other_size{camera_pixels::mjpeg, 64, 32, 0};
  rgba_image refused;
  EXPECT_FALSE(convert_camera_frame(other_size, whole.data(), whole.size(), refused));
}

}  // namespace
}  // namespace tavrin
