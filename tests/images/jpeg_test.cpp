/*
 * Saves generated pictures as JPEG, loads them again and measures the loss, with libjpeg as a
 * second opinion on headers and as the source of a CMYK file. photo_like gives repeatable input,
 * save_jpeg turns it into a file, and psnr compares the pixels that come back. Damaged and
 * oversized input is made by editing such a file: marker_at finds a header, and the helpers after
 * it change the stated size or drop the coded data. row_count counts decoded rows, which shows
 * whether a refusal came before any row was decoded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

extern "C" {
#include <jpeglib.h>
}

#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/jpeg_reader.h"
#include "images/jpeg_structure.h"
#include "images/jpeg_writer.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

// Smooth gradients with a little noise: what a photograph gives the coder.
rgba_image photo_like(uint32_t width, uint32_t height, uint32_t seed) {
  // The same seed gives the same noise, so the quality floors in the tests meet the same picture
  // on every run.
  std::mt19937 rng(seed);
  rgba_image image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      int noise = int(rng() % 7) - 3;
      auto clamp = [](double value) { return uint8_t(std::max(0.0, std::min(255.0, value))); };
      image.pixels.push_back(clamp(128 + 100 * std::sin(6 * u + 2 * v) + noise));
      image.pixels.push_back(clamp(128 + 90 * std::cos(5 * v - u) + noise));
      image.pixels.push_back(clamp(60 + 150 * u * v + noise));
      image.pixels.push_back(clamp(255 * (0.5 + 0.5 * std::sin(3 * u + 4 * v))));
    }
  return image;
}

// Peak signal-to-noise ratio in decibels over the chosen channels. Bit c of channel_mask selects
// channel c of each pixel: 7 is R, G and B, 8 is alpha, 15 is all four. If every sample is off by
// 1, the mean square is 1 and the result about 48.1. Equal data gives 99 instead of a division by
// zero. b must be at least as long as a.
double psnr(const bytes& a, const bytes& b, int channel_mask) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (channel_mask & (1 << (i % 4))) {
      double d = double(a[i]) - b[i];
      sum += d * d;
      ++count;
    }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// A failed save is recorded as a test failure, but EXPECT does not stop the caller, which then
// gets an empty file.
bytes save_jpeg(const rgba_image& image, uint16_t quality, uint8_t with_alpha = 0, uint8_t grayscale = 0,
                uint32_t xdpi = 0, uint32_t ydpi = 0) {
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = quality;
  options.with_alpha = with_alpha;
  options.grayscale = grayscale;
  options.x_resolution = xdpi;
  options.y_resolution = ydpi;
  std::optional<std::vector<uint8_t>> out;
  EXPECT_EQ(save_image(image, options, out), 0);
  return out ? *out : bytes{};
}

TEST(Jpeg, ColourRoundTripKeepsQuality) {
  // Neither 203 nor 157 is a multiple of 8, so the blocks at the right and bottom edges are only
  // partly covered by the picture.
  rgba_image image = photo_like(203, 157, 1);
  for (auto [quality, floor] : {std::pair<uint16_t, double>{80, 30.0}, {100, 40.0}}) {
    bytes file = save_jpeg(image, quality);
    ASSERT_EQ(file[0], 0xFF);
    rgba_image back;
    ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
    ASSERT_EQ(back.width, 203u);
    ASSERT_EQ(back.height, 157u);
    EXPECT_GT(psnr(image.pixels, back.pixels, 7), floor) << quality;
    // The source alpha varies, but a file saved without alpha carries none, so every pixel must
    // come back opaque.
    for (size_t i = 3; i < back.pixels.size(); i += 4) ASSERT_EQ(back.pixels[i], 255);
  }
}

TEST(Jpeg, GreyPicturesComeBackAsEqualChannels) {
  rgba_image red;
  red.width = red.height = 8;
  for (int i = 0; i < 64; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
  bytes file = save_jpeg(red, 100, 0, 1);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  for (size_t i = 0; i < back.pixels.size(); i += 4) {
    EXPECT_NEAR(back.pixels[i], 76, 1);  // (30 x 255) / 100
    EXPECT_EQ(back.pixels[i + 1], back.pixels[i]);
    EXPECT_EQ(back.pixels[i + 2], back.pixels[i]);
    EXPECT_EQ(back.pixels[i + 3], 255);
  }
}

struct header_view {
  int components = 0;
  int ids[4] = {}, h[4] = {}, v[4] = {}, quant[4] = {};
  bool jfif = false, adobe = false;
  J_COLOR_SPACE space = JCS_UNKNOWN;
};

// Copies the header fields out before the decompressor is destroyed, because comp_info belongs to
// it. The standard error manager ends the process on a fatal error, so this is only for files that
// libjpeg is expected to accept.
header_view read_header_with_libjpeg(const bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  header_view view;
  view.components = cinfo.num_components;
  for (int c = 0; c < cinfo.num_components && c < 4; ++c) {
    view.ids[c] = cinfo.comp_info[c].component_id;
    view.h[c] = cinfo.comp_info[c].h_samp_factor;
    view.v[c] = cinfo.comp_info[c].v_samp_factor;
    view.quant[c] = cinfo.comp_info[c].quant_tbl_no;
  }
  view.jfif = cinfo.saw_JFIF_marker;
  view.adobe = cinfo.saw_Adobe_marker;
  view.space = cinfo.jpeg_color_space;
  jpeg_destroy_decompress(&cinfo);
  return view;
}

TEST(Jpeg, AlphaLayoutAndRoundTrip) {
  rgba_image image = photo_like(64, 48, 2);
  bytes file = save_jpeg(image, 80, 1);
  header_view view = read_header_with_libjpeg(file);
  ASSERT_EQ(view.components, 4);
  // Components 1 and 4 are sampled 2 x 2 and use table 0; components 2 and 3 are sampled 1 x 1,
  // half as fine in each direction, and use table 1. The fourth, alpha, is thus kept at full
  // resolution like the first.
  const int ids[4] = {1, 2, 3, 4}, sampling[4] = {2, 1, 1, 2}, tables[4] = {0, 1, 1, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(view.ids[c], ids[c]);
    EXPECT_EQ(view.h[c], sampling[c]);
    EXPECT_EQ(view.v[c], sampling[c]);
    EXPECT_EQ(view.quant[c], tables[c]);
  }
  EXPECT_FALSE(view.jfif);
  EXPECT_FALSE(view.adobe);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  // Colour and alpha come back as they went in, within the coding's loss.
  EXPECT_GT(psnr(image.pixels, back.pixels, 8), 30.0);
  EXPECT_GT(psnr(image.pixels, back.pixels, 7), 30.0);
}

TEST(Jpeg, AlphaFileColoursReadBackAsRgb) {
  // Flat areas of pure colours: each must come back near its own R, G, B.
  rgba_image image;
  image.width = image.height = 32;
  // The blue quarter has alpha 0 and must still come back blue, so colour may not be multiplied by
  // alpha or dropped where the pixel is transparent.
  const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {200, 150, 40, 60}};
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      // Each quarter is 16 x 16 pixels, exactly the area that one 2 x 2 sampled unit covers, so no
      // block mixes two colours and a tolerance of 3 is enough.
      const uint8_t* c = colours[(y / 16) * 2 + x / 16];
      image.pixels.insert(image.pixels.end(), c, c + 4);
    }
  bytes file = save_jpeg(image, 100, 1);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  for (int quarter = 0; quarter < 4; ++quarter) {
    // The byte offset of the pixel in the middle of a quarter. Quarter 3 gives row 24 and column
    // 24, so (24 * 32 + 24) * 4 = 3168.
    size_t at = ((quarter / 2 * 16 + 8) * 32 + quarter % 2 * 16 + 8) * 4;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(back.pixels[at + c], colours[quarter][c], 3) << quarter << " " << c;
  }
}

// A CMYK file written by libjpeg itself.
bytes cmyk_jpeg(const bytes& samples, uint32_t width, uint32_t height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // libjpeg allocates this buffer with malloc and may replace it as the file grows; the caller has
  // to free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults, the colour space of the file among them, are derived from in_color_space, so
  // that field must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (uint32_t y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPLE*>(&samples[size_t(y) * width * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the last bytes and sets buffer and size, so neither may be used before it.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bytes file(buffer, buffer + size);
  free(buffer);
  return file;
}

TEST(Jpeg, CmykSamplesAreHandedOutAsTheyAre) {
  rgba_image image = photo_like(32, 16, 7);
  bytes file = cmyk_jpeg(image.pixels, 32, 16);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), back), 0);
  // The RGBA bytes merely served as C, M, Y and K samples. Mask 15 compares all four, so a
  // conversion to RGB or a fourth channel filled with 255 would fail here.
  EXPECT_GT(psnr(image.pixels, back.pixels, 15), 35.0);
}

TEST(Jpeg, PiecewiseReadsAndResolution) {
  rgba_image image = photo_like(9, 7, 3);
  bytes file = save_jpeg(image, 90, 0, 0, 300, 150);
  rgba_image whole;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), whole), 0);
  image_handle record;
  ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
  image_details details;
  get_image_file_info(record, details);
  EXPECT_EQ(details.x_resolution, 300u);
  EXPECT_EQ(details.y_resolution, 150u);
  bytes pieces;
  // 9 x 7 pixels make 63 reads of one pixel each.
  for (int i = 0; i < 63; ++i) {
    uint8_t pixel[4];
    ASSERT_EQ(read_image(record, pixel, 4), 0);
    pieces.insert(pieces.end(), pixel, pixel + 4);
  }
  EXPECT_EQ(pieces, whole.pixels);
  uint8_t extra[4];
  EXPECT_EQ(read_image(record, extra, 4), image_past_end);
  // Even at the end of the picture, a size that is not whole pixels is reported first.
  EXPECT_EQ(read_image(record, extra, 6), image_not_whole_pixels);
  EXPECT_EQ(close_image(record), 0);

  // The JFIF density unit 2 (dots per centimetre) states no resolution.
  ASSERT_EQ(file[13], 1);
  // Two bytes of start marker, two of segment marker, two of length, five of the JFIF name with
  // its zero and two of version put the density unit at byte 13. The value 1 checked above means
  // dots per inch.
  file[13] = 2;
  ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
  get_image_file_info(record, details);
  EXPECT_EQ(details.x_resolution, 0u);
  close_image(record);
}

TEST(Jpeg, DamagedFiles) {
  rgba_image image = photo_like(80, 60, 4);
  bytes file = save_jpeg(image, 80);
  // Cut in the middle of the data: it still opens and reads.
  bytes cut(file.begin(), file.begin() + long(file.size() / 2));
  rgba_image back;
  EXPECT_EQ(load_image_from_memory(cut.data(), cut.size(), back), 0);
  EXPECT_EQ(back.width, 80u);
  const uint8_t not_jpeg[8] = {0xFF, 1, 2, 3, 4, 5, 6, 7};
  // The first byte 0xFF is enough to reach the JPEG reader, which then fails with its own code.
  EXPECT_EQ(load_image_from_memory(not_jpeg, 8, back), jpeg_header_failed);
  EXPECT_TRUE(back.pixels.empty());
  std::mt19937 rng(5);
  // Prefixes of every seventh length, from the empty one on. The results are not compared; the
  // loads only have to return.
  for (size_t n = 0; n < file.size(); n += 7) {
    bytes prefix(file.begin(), file.begin() + long(n));
    load_image_from_memory(prefix.data(), prefix.size(), back);
  }
  for (int trial = 0; trial < 300; ++trial) {
    bytes broken = file;
    for (int k = 0; k < 4; ++k) broken[rng() % broken.size()] = uint8_t(rng());
    load_image_from_memory(broken.data(), broken.size(), back);
  }
  // A header that states 65000 x 65000 pixels is refused before decoding.
  bytes huge = file;
  // After FF C0 come two length bytes and one of precision, so the height is at i + 5 and i + 6
  // and the width at i + 7 and i + 8. 0xFDE8 is 65000.
  for (size_t i = 2; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFD;
      huge[i + 6] = huge[i + 8] = 0xE8;
      break;
    }
  EXPECT_EQ(load_image_from_memory(huge.data(), huge.size(), back), image_bad_size);
}

// The offset of the first marker `code` (FF code), or 0.
size_t marker_at(const bytes& file, uint8_t code) {
  // The search starts behind the start marker at offset 0, which leaves 0 free to mean not found.
  // It compares bytes and does not follow segment lengths, so a matching pair inside a segment's
  // content would be found too.
  for (size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) return i;
  return 0;
}

// The file with its frame header stating another size.
bytes with_frame_size(bytes file, uint16_t width, uint16_t height) {
  // The file is taken by value, so the caller's copy keeps its size. Both numbers are stored high
  // byte first: 23170 is 0x5A82 and becomes 5A 82.
  size_t sof = marker_at(file, 0xC0);
  EXPECT_NE(sof, 0u);
  file[sof + 5] = uint8_t(height >> 8);
  file[sof + 6] = uint8_t(height);
  file[sof + 7] = uint8_t(width >> 8);
  file[sof + 8] = uint8_t(width);
  return file;
}

// The file up to the end of its scan header, then the end of image: a scan
// without data.
bytes without_scan_data(const bytes& file) {
  size_t sos = marker_at(file, 0xDA);
  EXPECT_NE(sos, 0u);
  // The segment length counts its own two bytes but not the marker, hence the 2. With three
  // components it is 12, and the coded data starts 14 bytes after the marker.
  size_t end = sos + 2 + (size_t(file[sos + 2]) << 8 | file[sos + 3]);
  bytes out(file.begin(), file.begin() + long(end));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The probe is a function without arguments, so its count has to live outside any object.
uint32_t decoded_rows = 0;
void count_row() { ++decoded_rows; }

// Counts rows for as long as it lives. The destructor removes the probe even when an ASSERT leaves
// the test early. Two of these must not overlap: the first to end would remove the probe for both.
struct row_count {
  row_count() {
    decoded_rows = 0;
    set_jpeg_row_probe(count_row);
  }
  ~row_count() { set_jpeg_row_probe(nullptr); }
};

TEST(JpegStructure, TheWalkReachesTheEndOfImageOnlyInWholeData) {
  bytes file = save_jpeg(photo_like(40, 30, 8), 80);
  EXPECT_TRUE(is_jpeg_data(file.data(), file.size()));
  EXPECT_TRUE(jpeg_data_is_complete(file.data(), file.size()));
  // Completeness is judged by the structure, not the amount of coded data: a scan header followed
  // directly by the end of image counts as whole.
  EXPECT_TRUE(jpeg_data_is_complete(without_scan_data(file).data(), without_scan_data(file).size()));
  for (size_t n = 0; n < file.size(); ++n)
    ASSERT_FALSE(jpeg_data_is_complete(file.data(), n)) << n;
  // No scan before the end of image.
  bytes no_scan(file.begin(), file.begin() + long(marker_at(file, 0xDA)));
  no_scan.insert(no_scan.end(), {0xFF, 0xD9});
  EXPECT_FALSE(jpeg_data_is_complete(no_scan.data(), no_scan.size()));
  const uint8_t png_start[4] = {0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(is_jpeg_data(png_start, 4));
}

TEST(Jpeg, BoundsScaleALargerJpegAndRefuseOtherPictures) {
  rgba_image image = photo_like(64, 48, 9);
  bytes file = save_jpeg(image, 90);
  struct bound_case {
    uint32_t max_width, max_height;
    int32_t result;
    uint32_t width, height;
  };
  // A JPEG is scaled by the largest number of eighths that fits both bounds. For a width of 15,
  // 2/8 would still give 16, so 1/8 gives 8 x 6. For 7 even 1/8 is too wide, and the file is
  // refused.
  const bound_case cases[] = {
      {0, 0, 0, 64, 48},      // no bounds
      {64, 48, 0, 64, 48},    // fits as it is
      {16, 12, 0, 16, 12},    // 2/8
      {40, 48, 0, 40, 30},    // 5/8
      {15, 48, 0, 8, 6},      // 1/8
      {7, 48, image_bad_size, 0, 0},
  };
  for (const bound_case& c : cases) {
    rgba_image back;
    EXPECT_EQ(load_image_within(file.data(), file.size(), {c.max_width, c.max_height, true}, back),
              c.result)
        << c.max_width;
    EXPECT_EQ(back.width, c.width) << c.max_width;
    EXPECT_EQ(back.height, c.height) << c.max_width;
    EXPECT_EQ(back.pixels.size(), size_t(c.width) * c.height * 4);
  }
  // A PNG larger than the bounds is refused; one within them decodes.
  image_save_options png;
  png.format = image_format_png;
  std::optional<std::vector<uint8_t>> png_file;
  ASSERT_EQ(save_image(image, png, png_file), 0);
  rgba_image back;
  // One pixel too narrow is enough for a refusal: a PNG is not scaled down to fit.
  EXPECT_EQ(load_image_within(png_file->data(), png_file->size(), {63, 48, true}, back),
            image_bad_size);
  EXPECT_EQ(load_image_within(png_file->data(), png_file->size(), {64, 48, true}, back), 0);
}

TEST(Jpeg, StrictBoundsRefuseCutAndCorruptDataBeforeAnyRow) {
  bytes file = save_jpeg(photo_like(80, 64, 10), 80);
  bytes cut(file.begin(), file.begin() + long(file.size() * 3 / 4));
  // As RGBA, 23170 x 23170 takes 2147395600 bytes, just below 2^31. At 1/8 the picture is about
  // 2897 pixels wide, which fits a bound of 4096 but not one of 2000, so the same data gives two
  // different results below.
  bytes empty_scan = with_frame_size(without_scan_data(file), 23170, 23170);
  struct strict_case {
    const char* what;
    bytes data;
    decode_bounds bounds;
    int32_t result;
  };
  const strict_case cases[] = {
      {"cut before its last scan line", cut, {80, 64, true}, jpeg_incomplete_data},
      {"23170 x 23170 without scan data", empty_scan, {4096, 4096, true}, jpeg_corrupt_data},
      {"23170 x 23170 under a smaller bound", empty_scan, {2000, 2000, true}, image_bad_size},
  };
  for (const strict_case& c : cases) {
    // Made anew for each case, so that every count starts at 0.
    row_count rows;
    rgba_image back;
    EXPECT_EQ(load_image_within(c.data.data(), c.data.size(), c.bounds, back), c.result) << c.what;
    EXPECT_EQ(decoded_rows, 0u) << c.what;
    EXPECT_TRUE(back.pixels.empty()) << c.what;
  }
  // Without strictness the cut picture is completed, row by row.
  row_count rows;
  rgba_image back;
  EXPECT_EQ(load_image_within(cut.data(), cut.size(), {80, 64, false}, back), 0);
  EXPECT_EQ(decoded_rows, 64u);
  // A flipped bit in the coded data makes the library warn of corrupt data.
  bytes damaged = file;
  // The scan header of a three-component file takes 14 bytes with its marker, so the damage starts
  // in the coded data and leaves the headers whole.
  size_t data_start = marker_at(file, 0xDA) + 14;
  for (size_t i = data_start; i < data_start + 40; ++i) damaged[i] ^= 0x5A;
  EXPECT_NE(load_image_within(damaged.data(), damaged.size(), {80, 64, true}, back), 0);
}

TEST(Jpeg, WriterRefusals) {
  rgba_image image = photo_like(4, 4, 6);
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = 101;
  std::optional<std::vector<uint8_t>> out;
  EXPECT_EQ(save_image(image, options, out), jpeg_bad_quality);
  options.quality = 80;
  image_handle record;
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 4, 4, options), 0);
  EXPECT_EQ(write_image_rows(record, 6, image.pixels.data()), jpeg_rows_not_whole_pixels);
  // 32 bytes are 8 of the 16 pixels, so the close below finds the picture unfinished and gives no
  // file.
  ASSERT_EQ(write_image_rows(record, 32, image.pixels.data()), 0);
  EXPECT_EQ(close_image_codec(record, &out, 0), jpeg_incomplete);
  EXPECT_FALSE(out);

  // The close ended the previous output, so a new one is opened before the writer is.
  open_memory_output(record.output);
  ASSERT_EQ(open_image_writer(record, 4, 4, options), 0);
  // 80 bytes would be 20 pixels, but the picture has 16 and the vector holds only 64 bytes, so the
  // count must be refused before that much is read from it.
  EXPECT_EQ(write_image_rows(record, 64 + 16, image.pixels.data()), jpeg_too_many_pixels);
  close_image_codec(record, &out, jpeg_too_many_pixels);
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace tavrin
