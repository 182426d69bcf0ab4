// webcam/picture_planes.cpp: colour conversion, subsampling and the DCTs of
// whole planes.
#include "webcam/picture_planes.h"

#include <algorithm>

#include "webcam/color_tables.h"
#include "webcam/dct.h"

namespace tavrin {

namespace {

constexpr uint32_t macroblock = 16;  // pixels covered by one chroma block

// Y', Cr and Cb of the 16 x 16 pixels of one macroblock, with the last column
// and row of the picture repeated past its edges.
struct macroblock_samples {
  int16_t y[256], cr[256], cb[256];
};

uint32_t clamp_index(uint32_t i, uint32_t size) { return i < size ? i : size - 1; }

void convert_macroblock(const rgba_image& image, uint32_t mx, uint32_t my, macroblock_samples& m) {
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  uint32_t columns[macroblock];
  for (uint32_t c = 0; c < macroblock; ++c) columns[c] = clamp_index(mx * macroblock + c, image.width);
  for (uint32_t r = 0; r < macroblock; ++r) {
    const uint8_t* line =
        image.pixels.data() + size_t(clamp_index(my * macroblock + r, image.height)) * image.width * 4;
    for (uint32_t c = 0; c < macroblock; ++c) {
      const uint8_t* px = line + size_t(columns[c]) * 4;
      uint8_t red = px[0], green = px[1], blue = px[2];
      m.y[r * macroblock + c] = int16_t((t.y_r[red] + t.y_g[green] + t.y_b[blue]) >> 16);
      m.cr[r * macroblock + c] = int16_t((t.cr_r[red] + t.cr_g[green] + t.cr_b[blue]) >> 16);
      m.cb[r * macroblock + c] = int16_t((t.cb_r[red] + t.cb_g[green] + t.cb_b[blue]) >> 16);
    }
  }
}

void luma_block(const int16_t* y, uint32_t sx, uint32_t sy, webcam_block& block) {
  for (uint32_t row = 0; row < 8; ++row)
    for (uint32_t column = 0; column < 8; ++column)
      block[8 * row + column] = y[(sy * 8 + row) * macroblock + sx * 8 + column];
}

// Reuses the planes when the state already has the picture's size, since
// every block is written again.
int32_t size_for_picture(webcam_codec_state& state, uint32_t width, uint32_t height) {
  if (!webcam_state_is_empty(state) && state.width == width && state.height == height) {
    state.quality = 0;
    return 0;
  }
  return init_webcam_codec_state(state, width, height, 0);
}

void planes_from_macroblock(const macroblock_samples& m, uint32_t mx, uint32_t my,
                            webcam_codec_state& state) {
  webcam_plane& luma = *state.planes[0];
  for (uint32_t sy = 0; sy < 2; ++sy)
    for (uint32_t sx = 0; sx < 2; ++sx) {
      uint32_t bx = 2 * mx + sx, by = 2 * my + sy;
      if (bx >= luma.blocks_x || by >= luma.blocks_y) continue;
      webcam_block& block = luma.blocks[size_t(by) * luma.blocks_x + bx];
      luma_block(m.y, sx, sy, block);
      fdct_block(block);
    }
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  webcam_block& cr = state.planes[1]->blocks[index];
  webcam_block& cb = state.planes[2]->blocks[index];
  subsample_chroma_block(m.cr, cr);
  subsample_chroma_block(m.cb, cb);
  fdct_block(cr);
  fdct_block(cb);
}

uint8_t clamp_byte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void inverse_dct_planes(webcam_codec_state& state) {
  for (auto& plane : state.planes)
    for (webcam_block& block : plane->blocks) idct_block(block);
}

// The pixels of one macroblock from its (already inverse-transformed) blocks.
void pixels_of_macroblock(const webcam_codec_state& state, uint32_t mx, uint32_t my,
                          rgba_image& image) {
  const ycc_to_rgb_tables& t = make_ycc_to_rgb_tables();
  const webcam_plane& luma = *state.planes[0];
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  const webcam_block& cr_block = state.planes[1]->blocks[index];
  const webcam_block& cb_block = state.planes[2]->blocks[index];
  uint32_t rows = std::min(macroblock, state.height - my * macroblock);
  uint32_t columns = std::min(macroblock, state.width - mx * macroblock);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* px = image.pixels.data() +
                  (size_t(my * macroblock + r) * state.width + mx * macroblock) * 4;
    for (uint32_t c = 0; c < columns; ++c, px += 4) {
      const webcam_block& y_block =
          luma.blocks[size_t(2 * my + r / 8) * luma.blocks_x + 2 * mx + c / 8];
      int32_t y = y_block[(r % 8) * 8 + c % 8];
      int32_t cr = cr_block[(r / 2) * 8 + c / 2];
      int32_t cb = cb_block[(r / 2) * 8 + c / 2];
      px[0] = clamp_byte(y + t.r_cr[cr]);
      px[1] = clamp_byte(y + ((t.g_cr[cr] + t.g_cb[cb]) >> 16));
      px[2] = clamp_byte(y + t.b_cb[cb]);
      px[3] = 255;
    }
  }
}

}  // namespace

void subsample_chroma_block(const int16_t* values, webcam_block& block) {
  for (uint32_t row = 0; row < 8; ++row)
    for (uint32_t column = 0; column < 8; ++column) {
      const int16_t* top = values + (2 * row) * macroblock + 2 * column;
      int32_t sum = top[0] + top[1] + top[macroblock] + top[macroblock + 1];
      block[8 * row + column] = int16_t(sum >> 2);
    }
}

int32_t image_to_webcam_planes(const rgba_image& image, webcam_codec_state& state) {
  if (image.width > webcam_max_dimension || image.height > webcam_max_dimension ||
      image.pixels.size() != size_t(image.width) * image.height * 4) {
    free_webcam_codec_state(state);
    return webcam_bad_size;
  }
  int32_t rc = size_for_picture(state, image.width, image.height);
  if (rc < 0) return rc;
  macroblock_samples m;
  for (uint32_t my = 0; my < state.planes[1]->blocks_y; ++my)
    for (uint32_t mx = 0; mx < state.planes[1]->blocks_x; ++mx) {
      convert_macroblock(image, mx, my, m);
      planes_from_macroblock(m, mx, my, state);
    }
  return 0;
}

int32_t webcam_planes_to_image(webcam_codec_state& state, rgba_image& image) {
  if (webcam_state_is_empty(state) || state.width == 0 || state.height == 0) {
    image = rgba_image{};
    return 0;
  }
  inverse_dct_planes(state);
  image.width = state.width;
  image.height = state.height;
  image.pixels.resize(size_t(state.width) * state.height * 4);  // every byte is written below
  for (uint32_t my = 0; my < state.planes[1]->blocks_y; ++my)
    for (uint32_t mx = 0; mx < state.planes[1]->blocks_x; ++mx) pixels_of_macroblock(state, mx, my, image);
  return 0;
}

}  // namespace tavrin
