// webcam/picture_planes.cpp: colour conversion, subsampling and the DCTs of
// whole planes.
#include "webcam/picture_planes.h"

#include <vector>

#include "webcam/color_tables.h"
#include "webcam/dct.h"

namespace tavrin {

namespace {

struct ycc_samples {
  std::vector<int16_t> y, cr, cb;  // one per pixel, centred on 0
};

ycc_samples convert_to_ycc(const rgba_image& image) {
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  size_t count = size_t(image.width) * image.height;
  ycc_samples s;
  s.y.resize(count);
  s.cr.resize(count);
  s.cb.resize(count);
  const uint8_t* px = image.pixels.data();
  for (size_t i = 0; i < count; ++i, px += 4) {
    uint8_t r = px[0], g = px[1], b = px[2];
    s.y[i] = int16_t((t.y_r[r] + t.y_g[g] + t.y_b[b]) >> 16);
    s.cr[i] = int16_t((t.cr_r[r] + t.cr_g[g] + t.cr_b[b]) >> 16);
    s.cb[i] = int16_t((t.cb_r[r] + t.cb_g[g] + t.cb_b[b]) >> 16);
  }
  return s;
}

uint32_t clamp_index(uint32_t i, uint32_t size) { return i < size ? i : size - 1; }

void luma_block(const int16_t* values, uint32_t width, uint32_t height, uint32_t bx, uint32_t by,
                webcam_block& block) {
  for (uint32_t row = 0; row < 8; ++row) {
    const int16_t* line = values + size_t(clamp_index(by * 8 + row, height)) * width;
    for (uint32_t column = 0; column < 8; ++column)
      block[8 * row + column] = line[clamp_index(bx * 8 + column, width)];
  }
}

void fill_plane(webcam_plane& plane, const int16_t* values, uint32_t width, uint32_t height,
                bool chroma) {
  for (uint32_t by = 0; by < plane.blocks_y; ++by)
    for (uint32_t bx = 0; bx < plane.blocks_x; ++bx) {
      webcam_block& block = plane.blocks[size_t(by) * plane.blocks_x + bx];
      if (chroma)
        subsample_chroma_block(values, width, height, bx, by, block);
      else
        luma_block(values, width, height, bx, by, block);
      fdct_block(block);
    }
}

uint8_t clamp_byte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void inverse_dct_planes(webcam_codec_state& state) {
  for (auto& plane : state.planes)
    for (webcam_block& block : plane->blocks) idct_block(block);
}

int32_t sample_at(const webcam_plane& plane, uint32_t x, uint32_t y, uint32_t block_pixels) {
  uint32_t step = block_pixels / 8;
  const webcam_block& block = plane.blocks[size_t(y / block_pixels) * plane.blocks_x + x / block_pixels];
  return block[8 * ((y % block_pixels) / step) + (x % block_pixels) / step];
}

}  // namespace

void subsample_chroma_block(const int16_t* values, uint32_t width, uint32_t height, uint32_t bx,
                            uint32_t by, webcam_block& block) {
  for (uint32_t row = 0; row < 8; ++row) {
    const int16_t* top = values + size_t(clamp_index(by * 16 + 2 * row, height)) * width;
    const int16_t* bottom = values + size_t(clamp_index(by * 16 + 2 * row + 1, height)) * width;
    for (uint32_t column = 0; column < 8; ++column) {
      uint32_t x0 = clamp_index(bx * 16 + 2 * column, width);
      uint32_t x1 = clamp_index(bx * 16 + 2 * column + 1, width);
      int32_t sum = top[x0] + top[x1] + bottom[x0] + bottom[x1];
      block[8 * row + column] = int16_t(sum >> 2);
    }
  }
}

int32_t image_to_webcam_planes(const rgba_image& image, webcam_codec_state& state) {
  int32_t rc = init_webcam_codec_state(state, image.width, image.height, 0);
  if (rc < 0) return rc;
  if (image.pixels.size() != size_t(image.width) * image.height * 4) {
    free_webcam_codec_state(state);
    return webcam_bad_size;
  }
  if (image.width == 0 || image.height == 0) return 0;
  ycc_samples samples = convert_to_ycc(image);
  fill_plane(*state.planes[0], samples.y.data(), image.width, image.height, false);
  fill_plane(*state.planes[1], samples.cr.data(), image.width, image.height, true);
  fill_plane(*state.planes[2], samples.cb.data(), image.width, image.height, true);
  return 0;
}

int32_t webcam_planes_to_image(webcam_codec_state& state, rgba_image& image) {
  image = rgba_image{};
  if (webcam_state_is_empty(state) || state.width == 0 || state.height == 0) return 0;
  inverse_dct_planes(state);
  const ycc_to_rgb_tables& t = make_ycc_to_rgb_tables();
  image.width = state.width;
  image.height = state.height;
  image.pixels.resize(size_t(state.width) * state.height * 4);
  uint8_t* px = image.pixels.data();
  for (uint32_t y = 0; y < state.height; ++y)
    for (uint32_t x = 0; x < state.width; ++x, px += 4) {
      int32_t luma = sample_at(*state.planes[0], x, y, 8);
      int32_t cr = sample_at(*state.planes[1], x, y, 16);
      int32_t cb = sample_at(*state.planes[2], x, y, 16);
      px[0] = clamp_byte(luma + t.r_cr[cr]);
      px[1] = clamp_byte(luma + ((t.g_cr[cr] + t.g_cb[cb]) >> 16));
      px[2] = clamp_byte(luma + t.b_cb[cb]);
      px[3] = 255;
    }
  return 0;
}

}  // namespace tavrin
