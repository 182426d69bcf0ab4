// Picture transforms: quantisation tables, colour conversion, planes, and the
// DCTs against libjpeg's accurate integer DCTs.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <random>
#include <vector>

#include "webcam/color_tables.h"
#include "webcam/dct.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
namespace {

TEST(WebcamQuantTables, LumaFirstRows) {
  struct row {
    uint32_t quality;
    int16_t first[8];
  };
  for (const row& r : {row{0, {32, 22, 20, 32, 48, 80, 102, 122}},
                       row{50, {16, 11, 10, 16, 24, 40, 51, 61}},
                       row{70, {10, 7, 6, 10, 14, 24, 31, 37}},
                       row{80, {6, 4, 4, 6, 10, 16, 20, 24}},
                       row{100, {1, 1, 1, 1, 1, 1, 1, 1}}}) {
    webcam_quant_tables t;
    make_quant_tables(r.quality, t);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.luma[i], r.first[i]) << "quality " << r.quality;
  }
  webcam_quant_tables t;
  make_quant_tables(100, t);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.chroma[i], 1);
  make_quant_tables(50, t);
  EXPECT_EQ(t.chroma[0], 17);
  EXPECT_EQ(t.chroma[63], 99);
}

TEST(WebcamColour, WhiteAndBlack) {
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  auto y = [&](int v) { return (t.y_r[v] + t.y_g[v] + t.y_b[v]) >> 16; };
  auto cr = [&](int v) { return (t.cr_r[v] + t.cr_g[v] + t.cr_b[v]) >> 16; };
  auto cb = [&](int v) { return (t.cb_r[v] + t.cb_g[v] + t.cb_b[v]) >> 16; };
  EXPECT_EQ(y(255), 127);
  EXPECT_EQ(cr(255), 0);
  EXPECT_EQ(cb(255), 0);
  EXPECT_EQ(y(0), -128);
  EXPECT_EQ(cr(0), 0);
  EXPECT_EQ(cb(0), 0);
  EXPECT_EQ(&make_rgb_to_ycc_tables(), &t);  // built once
}

rgba_image solid_picture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  rgba_image image;
  image.width = width;
  image.height = height;
  for (uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

TEST(WebcamPlanes, WhitePixelGivesTheLargestDcAndNoChroma) {
  webcam_codec_state state;
  ASSERT_EQ(image_to_webcam_planes(solid_picture(1, 1, 255, 255, 255), state), 0);
  webcam_block expected{};
  expected[0] = 127 * 64;  // 8 times the DC of a block of 127
  EXPECT_EQ(state.planes[0]->blocks[0], expected);
  EXPECT_EQ(state.planes[1]->blocks[0], webcam_block{});
  EXPECT_EQ(state.planes[2]->blocks[0], webcam_block{});
}

TEST(WebcamPlanes, RefusesPicturesLargerThan4096) {
  rgba_image image;
  image.width = 4097;
  image.height = 1;
  image.pixels.resize(4097 * 4);
  webcam_codec_state state;
  EXPECT_EQ(image_to_webcam_planes(image, state), webcam_bad_size);
  EXPECT_TRUE(webcam_state_is_empty(state));
}

// A picture through the planes at quality 100 and back.
rgba_image round_trip(const rgba_image& picture) {
  webcam_codec_state state, scratch;
  EXPECT_EQ(image_to_webcam_planes(picture, state), 0);
  quantize_webcam_planes(100, state);
  EXPECT_EQ(copy_webcam_codec_state(state, scratch), 0);
  dequantize_webcam_planes(scratch);
  rgba_image out;
  EXPECT_EQ(webcam_planes_to_image(scratch, out), 0);
  return out;
}

TEST(WebcamPlanes, EdgesRepeatForOddSizes) {
  // Strong colours in a 1-pixel-wide and in a 21 x 13 picture: repeating the
  // edges (not padding with zero) keeps the colour of the last column/row.
  for (auto [width, height] : {std::pair{1u, 20u}, std::pair{21u, 13u}, std::pair{17u, 1u}}) {
    rgba_image picture = solid_picture(width, height, 200, 30, 60);
    for (uint32_t y = 0; y < height; ++y)  // rows of a second colour
      if (y % 4 == 3)
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t* px = &picture.pixels[4 * (y * width + x)];
          px[0] = 20;
          px[1] = 40;
          px[2] = 220;
        }
    webcam_codec_state state;
    ASSERT_EQ(image_to_webcam_planes(picture, state), 0);
    EXPECT_EQ(state.planes[1]->blocks_x, (width + 15) / 16);
    EXPECT_EQ(state.planes[1]->blocks_y, (height + 15) / 16);
    rgba_image out = round_trip(picture);
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    ASSERT_EQ(out.pixels.size(), picture.pixels.size());
    // Chroma is shared by 2 x 2 pixels, so rows of another colour blur into
    // their neighbours; a solid run far from them keeps its colour.
    const uint8_t* last = &out.pixels[4 * (0 * width + width - 1)];
    EXPECT_NEAR(last[0], 200, 24) << width << "x" << height;
    EXPECT_NEAR(last[1], 30, 24);
    EXPECT_NEAR(last[2], 60, 24);
    EXPECT_EQ(last[3], 255);
  }
}

TEST(WebcamPlanes, EmptyStateGivesEmptyPicture) {
  webcam_codec_state state, scratch;
  ASSERT_EQ(init_webcam_codec_state(state, 0, 12, 50), 0);
  ASSERT_EQ(copy_webcam_codec_state(state, scratch), 0);
  EXPECT_TRUE(webcam_state_is_empty(scratch));
  dequantize_webcam_planes(scratch);
  rgba_image out;
  out.width = 3;
  EXPECT_EQ(webcam_planes_to_image(scratch, out), 0);
  EXPECT_EQ(out.width, 0u);
  EXPECT_TRUE(out.pixels.empty());
}

// ---- libjpeg as the oracle of the DCTs and the quantisation ----

struct grey_plane {
  uint32_t width, height;
  std::vector<uint8_t> samples;
};

grey_plane random_plane(uint32_t seed) {
  grey_plane g{64, 48, {}};
  std::mt19937 random(seed);
  for (uint32_t i = 0; i < g.width * g.height; ++i) g.samples.push_back(uint8_t(random()));
  return g;
}

grey_plane photo_like_plane() {
  grey_plane g{64, 48, {}};
  std::mt19937 random(7);
  for (uint32_t y = 0; y < g.height; ++y)
    for (uint32_t x = 0; x < g.width; ++x) {
      double v = 110 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + (x > 40 && y > 20 ? 70 : 0) +
                 int(random() % 9) - 4;
      g.samples.push_back(uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)));
    }
  return g;
}

struct jpeg_result {
  std::vector<webcam_block> coefficients;  // per block, natural order
  std::vector<uint8_t> samples;            // libjpeg's decoded samples
};

jpeg_result libjpeg_round_trip(const grey_plane& g, const int16_t* table) {
  jpeg_result result;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  {
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = g.width;
    c.image_height = g.height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_ISLOW;
    c.raw_data_in = TRUE;
    unsigned int quant[64];
    for (int i = 0; i < 64; ++i) quant[i] = unsigned(table[i]);
    jpeg_add_quant_table(&c, 0, quant, 100, FALSE);
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < g.height; y += 8) {
      JSAMPROW rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = const_cast<JSAMPLE*>(&g.samples[(y + r) * g.width]);
      JSAMPARRAY component[1] = {rows};
      jpeg_write_raw_data(&c, component, 8);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    jpeg_component_info* comp = &d.comp_info[0];
    for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
      JBLOCKARRAY rows = (*d.mem->access_virt_barray)((j_common_ptr)&d, arrays[0], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < comp->width_in_blocks; ++bx) {
        webcam_block block;
        for (int i = 0; i < 64; ++i) block[i] = rows[0][bx][i];
        result.coefficients.push_back(block);
      }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    d.raw_data_out = TRUE;
    jpeg_start_decompress(&d);
    result.samples.resize(g.width * g.height);
    for (uint32_t y = 0; y < g.height; y += 8) {
      JSAMPROW rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = &result.samples[(y + r) * g.width];
      JSAMPARRAY component[1] = {rows};
      jpeg_read_raw_data(&d, component, 8);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  free(buffer);
  return result;
}

// Plane 0 of a state holding the grey plane's level-shifted samples.
void fill_luma(const grey_plane& g, webcam_codec_state& state) {
  ASSERT_EQ(init_webcam_codec_state(state, g.width, g.height, 0), 0);
  webcam_plane& plane = *state.planes[0];
  for (uint32_t by = 0; by < plane.blocks_y; ++by)
    for (uint32_t bx = 0; bx < plane.blocks_x; ++bx)
      for (uint32_t i = 0; i < 64; ++i)
        plane.blocks[by * plane.blocks_x + bx][i] =
            int16_t(g.samples[(by * 8 + i / 8) * g.width + bx * 8 + i % 8] - 128);
}

TEST(WebcamDct, ForwardAndInverseEqualLibjpegIslow) {
  std::vector<grey_plane> planes = {random_plane(1), random_plane(2), photo_like_plane()};
  for (uint32_t quality : {0u, 50u, 70u, 80u, 100u}) {
    webcam_quant_tables tables;
    make_quant_tables(quality, tables);
    for (size_t n = 0; n < planes.size(); ++n) {
      const grey_plane& g = planes[n];
      jpeg_result oracle = libjpeg_round_trip(g, tables.luma);
      webcam_codec_state state;
      fill_luma(g, state);
      for (webcam_block& block : state.planes[0]->blocks) fdct_block(block);
      quantize_webcam_planes(quality, state);
      ASSERT_EQ(state.planes[0]->blocks.size(), oracle.coefficients.size());
      for (size_t b = 0; b < oracle.coefficients.size(); ++b)
        ASSERT_EQ(state.planes[0]->blocks[b], oracle.coefficients[b])
            << "quality " << quality << " plane " << n << " block " << b;

      dequantize_webcam_planes(state);
      webcam_plane& plane = *state.planes[0];
      for (webcam_block& block : plane.blocks) idct_block(block);
      for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
          ASSERT_EQ(plane.blocks[(y / 8) * plane.blocks_x + x / 8][(y % 8) * 8 + x % 8],
                    oracle.samples[y * g.width + x])
              << "quality " << quality << " plane " << n << " at " << x << "," << y;
    }
  }
}

TEST(WebcamDct, HostileCoefficientsStayInRange) {
  // Any 16-bit coefficients: no overflow, samples 0..255.
  std::mt19937 random(11);
  for (int n = 0; n < 200; ++n) {
    webcam_block block;
    for (auto& c : block) c = int16_t(n % 2 ? (random() % 2 ? 32767 : -32768) : int16_t(random()));
    idct_block(block);
    for (int16_t v : block) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 255);
    }
  }
}

}  // namespace
}  // namespace tavrin
