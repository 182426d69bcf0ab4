// webcam/picture_planes.cpp: colour conversion, subsampling and the DCTs of
// whole planes.
#include "webcam/picture_planes.h"

#include <algorithm>
#include <cstring>

#include "webcam/color_tables.h"
#include "webcam/dct.h"
#include "webcam/dct_lanes.h"
#include "webcam/encoder_lanes.h"
#include "webcam/picture_lanes.h"
#include "webcam/quantization.h"

namespace tavrin {

namespace {

constexpr uint32_t macroblock = 16;  // pixels covered by one chroma block

// Vectors of 4 32-bit, 8 16-bit and 8 or 16 8-bit lanes (each one SSE
// register or less), so the pixel arithmetic below runs on many pixels at
// once with exactly the scalar operations.
typedef int32_t lanes4 __attribute__((vector_size(16)));
typedef int16_t shorts8 __attribute__((vector_size(16)));
typedef int16_t shorts4 __attribute__((vector_size(8)));
typedef uint8_t bytes8 __attribute__((vector_size(8)));
typedef uint8_t bytes16 __attribute__((vector_size(16)));

// Y', Cr and Cb of the 16 x 16 pixels of one macroblock, with the last column
// and row of the picture repeated past its edges.
struct macroblock_samples {
  int16_t y[256], cr[256], cb[256];
};

uint32_t clamp_index(uint32_t i, uint32_t size) { return i < size ? i : size - 1; }

// The per-byte tables are linear (entry = factor x byte + constant), so the
// products are formed here directly, which gives the same sums and lets the
// compiler work on several pixels at once.
constexpr int32_t y_r = fix16(0.299), y_g = fix16(0.587), y_b = fix16(0.114);
constexpr int32_t y_offset = 32768 - 128 * 65536;
constexpr int32_t cr_r = fix16(0.5), cr_g = fix16(0.41869), cr_b = fix16(0.08131);
constexpr int32_t cb_r = fix16(0.16874), cb_g = fix16(0.33126), cb_b = fix16(0.5);
constexpr int32_t chroma_offset = 32767;

// One row of 16 pixels (R, G, B, A) into Y', Cr and Cb. Every factor and
// byte fits 16 unsigned bits, so the products are 16 x 16 -> 32-bit ones.
void convert_row(const uint8_t* __restrict px, int16_t* __restrict y, int16_t* __restrict cr,
                 int16_t* __restrict cb) {
  uint16_t reds[macroblock], greens[macroblock], blues[macroblock];
  // Whole pixels are read and split by shifts, which the compiler does on
  // several pixels at once (bytes R, G, B, A from the lowest address up).
  for (uint32_t c = 0; c < macroblock; ++c) {
    uint32_t pixel = uint32_t(px[4 * c]) | uint32_t(px[4 * c + 1]) << 8 |
                     uint32_t(px[4 * c + 2]) << 16 | uint32_t(px[4 * c + 3]) << 24;
    reds[c] = uint16_t(pixel & 0xff);
    greens[c] = uint16_t(pixel >> 8 & 0xff);
    blues[c] = uint16_t(pixel >> 16 & 0xff);
  }
  for (uint32_t c = 0; c < macroblock; ++c) {
    uint16_t red = reds[c], green = greens[c], blue = blues[c];
    uint32_t yr = uint32_t(red) * uint16_t(y_r), yg = uint32_t(green) * uint16_t(y_g);
    uint32_t yb = uint32_t(blue) * uint16_t(y_b);
    uint32_t crr = uint32_t(red) * uint16_t(cr_r), crg = uint32_t(green) * uint16_t(cr_g);
    uint32_t crb = uint32_t(blue) * uint16_t(cr_b);
    uint32_t cbr = uint32_t(red) * uint16_t(cb_r), cbg = uint32_t(green) * uint16_t(cb_g);
    uint32_t cbb = uint32_t(blue) * uint16_t(cb_b);
    y[c] = int16_t((int32_t(yr + yg + yb) + y_offset) >> 16);
    cr[c] = int16_t((int32_t(crr) - int32_t(crg) - int32_t(crb) + chroma_offset) >> 16);
    cb[c] = int16_t((int32_t(cbb) - int32_t(cbr) - int32_t(cbg) + chroma_offset) >> 16);
  }
}

constexpr uint32_t prefetch_distance = 2;  // macroblocks

void convert_macroblock(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t mx,
                        uint32_t my, macroblock_samples& m) {
  uint32_t left = mx * macroblock;
  bool inside = left + macroblock <= width;
  uint8_t edge_row[4 * macroblock];
  for (uint32_t r = 0; r < macroblock; ++r) {
    const uint8_t* line = pixels + size_t(clamp_index(my * macroblock + r, height)) * width * 4;
    const uint8_t* px = line + size_t(left) * 4;
    if (!inside) {
      // Past the right edge the last pixel of the row repeats.
      for (uint32_t c = 0; c < macroblock; ++c)
        for (uint32_t k = 0; k < 4; ++k)
          edge_row[4 * c + k] = line[size_t(clamp_index(left + c, width)) * 4 + k];
      px = edge_row;
    }
    // The rows of the macroblocks a few to the right are asked for now,
    // since a picture is read 16 rows at a time, not in one stream.
    if (left + prefetch_distance * macroblock < width)
      __builtin_prefetch(line + (size_t(left) + prefetch_distance * macroblock) * 4);
    convert_row(px, m.y + r * macroblock, m.cr + r * macroblock, m.cb + r * macroblock);
  }
}

void luma_block(const int16_t* y, uint32_t sx, uint32_t sy, webcam_block& block) {
  for (uint32_t row = 0; row < 8; ++row)
    for (uint32_t column = 0; column < 8; ++column)
      block[8 * row + column] = y[(sy * 8 + row) * macroblock + sx * 8 + column];
}

// The blocks of unchanged macroblocks can stay when the state holds the
// quantised coefficients of the previous picture of the same size, untouched.
bool can_keep_blocks(const rgba_image& image, const webcam_codec_state& state) {
  return !webcam_state_is_empty(state) && state.width == image.width &&
         state.height == image.height && state.input.quantised &&
         state.input.pixels.size() == image.pixels.size();
}

// The rows of bytes of macroblock (mx, my) that lie inside the picture.
struct macroblock_rows {
  uint32_t top, bottom;  // pixel rows, bottom excluded
  size_t first, bytes;   // byte offset of the top row's first pixel, bytes per row
};

macroblock_rows rows_of_macroblock(uint32_t width, uint32_t height, uint32_t mx, uint32_t my) {
  uint32_t left = mx * macroblock, top = my * macroblock;
  return {top, std::min(top + macroblock, height), (size_t(top) * width + left) * 4,
          size_t(std::min(macroblock, width - left)) * 4};
}

bool macroblock_unchanged(const rgba_image& image, const std::vector<uint8_t>& kept, uint32_t mx,
                          uint32_t my) {
  macroblock_rows rows = rows_of_macroblock(image.width, image.height, mx, my);
  const size_t stride = size_t(image.width) * 4;
  for (uint32_t y = rows.top; y < rows.bottom; ++y) {
    size_t at = rows.first + (y - rows.top) * stride;
    if (std::memcmp(image.pixels.data() + at, kept.data() + at, rows.bytes) != 0) return false;
  }
  return true;
}

// True when the 16 pixel rows of macroblock row my equal the kept picture's
// (they lie one after the other in memory).
bool strip_unchanged(const rgba_image& image, const std::vector<uint8_t>& kept, uint32_t my) {
  const size_t stride = size_t(image.width) * 4;
  uint32_t top = my * macroblock, bottom = std::min(top + macroblock, image.height);
  size_t at = size_t(top) * stride;
  return std::memcmp(image.pixels.data() + at, kept.data() + at, size_t(bottom - top) * stride) == 0;
}

void keep_macroblock_pixels(const rgba_image& image, std::vector<uint8_t>& kept, uint32_t mx,
                            uint32_t my) {
  macroblock_rows rows = rows_of_macroblock(image.width, image.height, mx, my);
  const size_t stride = size_t(image.width) * 4;
  for (uint32_t y = rows.top; y < rows.bottom; ++y) {
    size_t at = rows.first + (y - rows.top) * stride;
    std::memcpy(kept.data() + at, image.pixels.data() + at, rows.bytes);
  }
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

// The divisors of both tables, when the blocks are quantised as soon as
// they are transformed (else null).
struct planes_quantizer {
  webcam_quant_divisors luma, chroma;
};

// Forward DCT of a block, then with `divisors` its quantisation.
void transform_block(webcam_block& block, const webcam_quant_divisors* divisors, bool lanes) {
  if (!divisors) {
    fdct_block(block);
  } else if (lanes) {
    fdct_quantize_block_lanes(block, *divisors);
  } else {
    fdct_block(block);
    quantize_webcam_block(block, *divisors, false);
  }
}

void planes_from_macroblock(const macroblock_samples& m, uint32_t mx, uint32_t my,
                            webcam_codec_state& state, const planes_quantizer* q) {
  webcam_plane& luma = *state.planes[0];
  for (uint32_t sy = 0; sy < 2; ++sy)
    for (uint32_t sx = 0; sx < 2; ++sx) {
      uint32_t bx = 2 * mx + sx, by = 2 * my + sy;
      if (bx >= luma.blocks_x || by >= luma.blocks_y) continue;
      webcam_block& block = luma.blocks[size_t(by) * luma.blocks_x + bx];
      luma_block(m.y, sx, sy, block);
      transform_block(block, q ? &q->luma : nullptr, false);
    }
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  webcam_block& cr = state.planes[1]->blocks[index];
  webcam_block& cb = state.planes[2]->blocks[index];
  subsample_chroma_block(m.cr, cr);
  subsample_chroma_block(m.cb, cb);
  transform_block(cr, q ? &q->chroma : nullptr, false);
  transform_block(cb, q ? &q->chroma : nullptr, false);
}

// The same macroblock with the vector conversion: its rows are read in
// place (edges repeated into `edges`) and its samples go straight into the
// blocks, luma blocks past the plane's edge into a scratch block.
void planes_from_macroblock_lanes(const uint8_t* pixels, uint32_t width, uint32_t height,
                                  uint32_t mx, uint32_t my, webcam_codec_state& state,
                                  const planes_quantizer* q) {
  const uint32_t left = mx * macroblock;
  const bool inside = left + macroblock <= width;
  uint8_t edges[macroblock][4 * macroblock];
  const uint8_t* rows[macroblock];
  for (uint32_t r = 0; r < macroblock; ++r) {
    const uint8_t* line = pixels + size_t(clamp_index(my * macroblock + r, height)) * width * 4;
    rows[r] = line + size_t(left) * 4;
    if (!inside) {
      for (uint32_t c = 0; c < macroblock; ++c)
        std::memcpy(edges[r] + 4 * c, line + size_t(clamp_index(left + c, width)) * 4, 4);
      rows[r] = edges[r];
    }
    if (left + prefetch_distance * macroblock < width)
      __builtin_prefetch(line + (size_t(left) + prefetch_distance * macroblock) * 4);
  }
  webcam_plane& luma = *state.planes[0];
  webcam_block scratch;
  macroblock_blocks_out out;
  bool present[4];
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t bx = 2 * mx + k % 2, by = 2 * my + k / 2;
    present[k] = bx < luma.blocks_x && by < luma.blocks_y;
    out.luma[k] = present[k] ? &luma.blocks[size_t(by) * luma.blocks_x + bx] : &scratch;
  }
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  out.cr = &state.planes[1]->blocks[index];
  out.cb = &state.planes[2]->blocks[index];
  convert_macroblock_lanes(rows, out);
  if (!q) {
    for (uint32_t k = 0; k < 4; ++k)
      if (present[k]) transform_block(*out.luma[k], nullptr, true);
    transform_block(*out.cr, nullptr, true);
    transform_block(*out.cb, nullptr, true);
    return;
  }
  // Quantised as they are transformed, two blocks at a time.
  for (uint32_t k = 0; k < 4; k += 2) {
    if (present[k] && present[k + 1]) {
      fdct_quantize_block_pair_lanes(*out.luma[k], *out.luma[k + 1], q->luma);
      continue;
    }
    for (uint32_t j = k; j < k + 2; ++j)
      if (present[j]) transform_block(*out.luma[j], &q->luma, true);
  }
  fdct_quantize_block_pair_lanes(*out.cr, *out.cb, q->chroma);
}

// Samples and forward DCT of macroblock (mx, my) into the state's blocks,
// quantised too when `q` is not null.
void transform_macroblock(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t mx,
                          uint32_t my, webcam_codec_state& state, bool lanes,
                          const planes_quantizer* q = nullptr) {
  if (lanes) {
    planes_from_macroblock_lanes(pixels, width, height, mx, my, state, q);
    return;
  }
  macroblock_samples m;
  convert_macroblock(pixels, width, height, mx, my, m);
  planes_from_macroblock(m, mx, my, state, q);
}

// Inverse DCT of the blocks of one macroblock (each block of a plane belongs
// to exactly one macroblock).
void inverse_dct_macroblock(webcam_codec_state& state, uint32_t mx, uint32_t my) {
  size_t indices[4];
  std::vector<webcam_block>& luma = state.planes[0]->blocks;
  uint32_t count = macroblock_blocks(state, 0, mx, my, indices);
  uint32_t k = 0;
  for (; k + 1 < count; k += 2) idct_block_pair(luma[indices[k]], luma[indices[k + 1]]);
  if (k < count) idct_block(luma[indices[k]]);
  size_t chroma = size_t(my) * state.planes[1]->blocks_x + mx;
  idct_block_pair(state.planes[1]->blocks[chroma], state.planes[2]->blocks[chroma]);
}

constexpr int32_t r_cr = fix16(1.402), b_cb = fix16(1.772);
constexpr int32_t g_cr = fix16(0.71414), g_cb = fix16(0.34414);

// What one row of chroma samples (0..255) adds to the luma of R, G and B, with
// the arithmetic of the inverse per-byte tables; each sample serves two
// pixels, so the row is widened to 16. The sums stay within -255..510.
struct chroma_row {
  shorts8 r[2], g[2], b[2];  // pixels 0-7 and 8-15
};

// The 8 values of `low` (0-3) and `high` (4-7) each twice: the values of
// pixels 0-7 in out[0], of pixels 8-15 in out[1].
void widen_to_pixels(const lanes4& low, const lanes4& high, shorts8 (&out)[2]) {
  shorts4 l = __builtin_convertvector(low, shorts4), h = __builtin_convertvector(high, shorts4);
  shorts8 v = __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
  out[0] = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3);
  out[1] = __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7);
}

void chroma_of_row(const int16_t* cr, const int16_t* cb, chroma_row& row) {
  lanes4 vr[2], vb[2], r[2], g[2], b[2];
  for (uint32_t h = 0; h < 2; ++h) {
    shorts4 crs, cbs;
    std::memcpy(&crs, cr + 4 * h, sizeof crs);
    std::memcpy(&cbs, cb + 4 * h, sizeof cbs);
    vr[h] = __builtin_convertvector(crs, lanes4) - 128;
    vb[h] = __builtin_convertvector(cbs, lanes4) - 128;
    r[h] = (r_cr * vr[h] + 32768) >> 16;
    g[h] = (-g_cr * vr[h] - g_cb * vb[h] + 32768) >> 16;
    b[h] = (b_cb * vb[h] + 32768) >> 16;
  }
  widen_to_pixels(r[0], r[1], row.r);
  widen_to_pixels(g[0], g[1], row.g);
  widen_to_pixels(b[0], b[1], row.b);
}

// v clamped to 0..255, as bytes.
bytes8 clamp_to_bytes(shorts8 v) {
  v &= ~(v < 0);
  shorts8 above = v > 255;
  v = (v & ~above) | (above & 255);
  return __builtin_convertvector(v, bytes8);
}

// One row of 16 pixels from luma samples (0..255) and a chroma row.
void pixels_of_row(const int16_t* __restrict y, const chroma_row& __restrict chroma,
                   uint8_t* __restrict px) {
  const bytes8 opaque = {255, 255, 255, 255, 255, 255, 255, 255};
  for (uint32_t h = 0; h < 2; ++h) {
    shorts8 luma;
    std::memcpy(&luma, y + 8 * h, sizeof luma);
    bytes8 red = clamp_to_bytes(luma + chroma.r[h]);
    bytes8 green = clamp_to_bytes(luma + chroma.g[h]);
    bytes8 blue = clamp_to_bytes(luma + chroma.b[h]);
    bytes16 rg = __builtin_shufflevector(red, green, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6,
                                         14, 7, 15);
    bytes16 ba = __builtin_shufflevector(blue, opaque, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6,
                                         14, 7, 15);
    bytes16 first = __builtin_shufflevector(rg, ba, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6,
                                            7, 22, 23);
    bytes16 second = __builtin_shufflevector(rg, ba, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28,
                                             29, 14, 15, 30, 31);
    std::memcpy(px + 32 * h, &first, sizeof first);
    std::memcpy(px + 32 * h + 16, &second, sizeof second);
  }
}

bool use_pixel_lanes = dct_lanes_available();

// The pixels of one macroblock from its (already inverse-transformed) blocks.
void pixels_of_macroblock(const webcam_codec_state& state, uint32_t mx, uint32_t my,
                          std::vector<uint8_t>& pixels) {
  const webcam_plane& luma = *state.planes[0];
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  const webcam_block& cr_block = state.planes[1]->blocks[index];
  const webcam_block& cb_block = state.planes[2]->blocks[index];
  uint32_t rows = std::min(macroblock, state.height - my * macroblock);
  uint32_t columns = std::min(macroblock, state.width - mx * macroblock);
  // A right luma block past the plane's edge is never shown: read the left one.
  uint32_t right_x = std::min(2 * mx + 1, luma.blocks_x - 1);
  int16_t y[macroblock];
  chroma_row chroma;
  uint8_t row_pixels[4 * macroblock];
  for (uint32_t r = 0; r < rows; ++r) {
    size_t luma_row = size_t(2 * my + r / 8) * luma.blocks_x;
    const int16_t* left = luma.blocks[luma_row + 2 * mx].data() + (r % 8) * 8;
    const int16_t* right = luma.blocks[luma_row + right_x].data() + (r % 8) * 8;
    for (uint32_t c = 0; c < 8; ++c) {
      y[c] = left[c];
      y[c + 8] = right[c];
    }
    if (r % 2 == 0) chroma_of_row(cr_block.data() + (r / 2) * 8, cb_block.data() + (r / 2) * 8, chroma);
    uint8_t* out = pixels.data() +
                   (size_t(my * macroblock + r) * state.width + mx * macroblock) * 4;
    if (columns == macroblock) {
      pixels_of_row(y, chroma, out);
    } else {
      pixels_of_row(y, chroma, row_pixels);
      std::copy(row_pixels, row_pixels + 4 * columns, out);
    }
  }
}

// Inverts the blocks of macroblock (mx, my) and writes its pixels into
// `pixels` and, unless it is null, into `copy` too.
void redo_macroblock(webcam_codec_state& state, uint32_t mx, uint32_t my, std::vector<uint8_t>& pixels,
                     std::vector<uint8_t>* copy) {
  inverse_dct_macroblock(state, mx, my);
  if (use_pixel_lanes) {
    macroblock_pixels_lanes(state, mx, my, pixels.data(), copy ? copy->data() : nullptr);
    return;
  }
  pixels_of_macroblock(state, mx, my, pixels);
  if (copy) pixels_of_macroblock(state, mx, my, *copy);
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

namespace {

// image_to_webcam_planes, with each block quantised as it is made when `q`
// is not null. Unchanged macroblocks are kept only when `keep` allows it.
int32_t convert_picture(const rgba_image& image, webcam_codec_state& state, bool keep,
                        const planes_quantizer* q) {
  if (image.width > webcam_max_dimension || image.height > webcam_max_dimension ||
      image.pixels.size() != size_t(image.width) * image.height * 4) {
    free_webcam_codec_state(state);
    return webcam_bad_size;
  }
  bool reuse = keep && can_keep_blocks(image, state);
  int32_t rc = size_for_picture(state, image.width, image.height);
  if (rc < 0) return rc;
  drop_output_cache(state);
  webcam_input_cache& input = state.input;
  const uint32_t macroblocks_x = state.planes[1]->blocks_x;
  // A new picture is kept strip by strip, each appended right after its
  // conversion read it (so the storage is never filled with zeros first).
  if (!reuse) input.pixels.clear();
  input.kept.assign(size_t(macroblocks_x) * state.planes[1]->blocks_y, 0);
  input.quantised = false;
  const bool lanes = encoder_lanes_enabled();
  const size_t stride = size_t(image.width) * 4;
  for (uint32_t my = 0; my < state.planes[1]->blocks_y; ++my) {
    if (reuse && strip_unchanged(image, input.pixels, my)) {
      std::fill_n(input.kept.begin() + ptrdiff_t(size_t(my) * macroblocks_x), macroblocks_x, 1);
      continue;
    }
    for (uint32_t mx = 0; mx < macroblocks_x; ++mx) {
      if (reuse) {
        if (macroblock_unchanged(image, input.pixels, mx, my)) {
          input.kept[size_t(my) * macroblocks_x + mx] = 1;
          continue;
        }
        keep_macroblock_pixels(image, input.pixels, mx, my);
      }
      transform_macroblock(image.pixels.data(), image.width, image.height, mx, my, state, lanes, q);
    }
    if (!reuse) {
      uint32_t top = my * macroblock, bottom = std::min(top + macroblock, image.height);
      if (bottom > top)
        input.pixels.insert(input.pixels.end(), image.pixels.begin() + ptrdiff_t(top * stride),
                            image.pixels.begin() + ptrdiff_t(bottom * stride));
    }
  }
  // Strips cover every row; a picture of no macroblocks still keeps its bytes.
  if (!reuse && input.pixels.size() != image.pixels.size()) input.pixels = image.pixels;
  return 0;
}

}  // namespace

int32_t image_to_webcam_planes(const rgba_image& image, webcam_codec_state& state) {
  return convert_picture(image, state, true, nullptr);
}

int32_t image_to_quantized_webcam_planes(const rgba_image& image, uint32_t quality,
                                         webcam_codec_state& state) {
  if (quality > webcam_max_quality) quality = webcam_max_quality;
  // An empty picture keeps nothing for the next one: the separate steps.
  if (image.pixels.empty()) {
    int32_t rc = image_to_webcam_planes(image, state);
    if (rc == 0) quantize_webcam_planes(quality, state);
    return rc;
  }
  // The kept blocks hold coefficients quantised at the kept quality; at
  // another one every macroblock is converted again.
  planes_quantizer q;
  webcam_quant_tables tables;
  make_quant_tables(quality, tables);
  make_quant_divisors(tables.luma, q.luma);
  make_quant_divisors(tables.chroma, q.chroma);
  int32_t rc = convert_picture(image, state, state.input.quality == quality, &q);
  if (rc < 0) return rc;
  state.quality = quality;
  webcam_input_cache& input = state.input;
  input.kept.clear();
  input.quality = quality;
  input.quantised = true;
  return 0;
}

void convert_kept_macroblocks(webcam_codec_state& state) {
  webcam_input_cache& input = state.input;
  if (webcam_state_is_empty(state) ||
      input.pixels.size() != size_t(state.width) * state.height * 4)
    return;
  const uint32_t macroblocks_x = state.planes[1]->blocks_x;
  if (input.kept.size() != size_t(macroblocks_x) * state.planes[1]->blocks_y) return;
  const bool lanes = encoder_lanes_enabled();
  for (size_t k = 0; k < input.kept.size(); ++k) {
    if (!input.kept[k]) continue;
    uint32_t mx = uint32_t(k % macroblocks_x), my = uint32_t(k / macroblocks_x);
    transform_macroblock(input.pixels.data(), state.width, state.height, mx, my, state, lanes);
    input.kept[k] = 0;
  }
}

#ifdef TAVRIN_TEST_HOOKS
bool use_picture_lanes(bool use) {
  bool was = use_pixel_lanes;
  use_pixel_lanes = use && dct_lanes_available();
  return was;
}
#endif

int32_t webcam_planes_to_image(webcam_codec_state& state, rgba_image& image) {
  if (webcam_state_is_empty(state) || state.width == 0 || state.height == 0) {
    image = rgba_image{};
    return 0;
  }
  drop_input_cache(state);
  const std::vector<uint8_t>* changed = nullptr;
  if (state.output.stage == webcam_output_stage::dequantised &&
      state.output.changed.size() == state.planes[1]->blocks.size())
    changed = &state.output.changed;
  else
    drop_output_cache(state);
  image.width = state.width;
  image.height = state.height;
  const size_t bytes = size_t(state.width) * state.height * 4;
  const uint32_t macroblocks_x = state.planes[1]->blocks_x;
  // Each macroblock is inverted and coloured in one go, while its blocks
  // are at hand; its pixels read only its own blocks.
  if (!changed) {
    image.pixels.resize(bytes);  // every byte is written below
    for (uint32_t my = 0; my < state.planes[1]->blocks_y; ++my)
      for (uint32_t mx = 0; mx < macroblocks_x; ++mx) redo_macroblock(state, mx, my, image.pixels, nullptr);
    return 0;
  }
  // The kept picture takes the changed macroblocks (all of them after a
  // copy that started over, which also sizes it), then goes out whole.
  // When every macroblock changed, the picture going out is written
  // beside it rather than copied from it afterwards.
  std::vector<uint8_t>& picture = state.output.picture;
  picture.resize(bytes);
  const bool every = std::find(changed->begin(), changed->end(), 0) == changed->end();
  if (every) image.pixels.resize(bytes);
  for (size_t m = 0; m < changed->size(); ++m)
    if ((*changed)[m])
      redo_macroblock(state, uint32_t(m % macroblocks_x), uint32_t(m / macroblocks_x), picture,
                      every ? &image.pixels : nullptr);
  if (!every) image.pixels = picture;
  state.output.stage = webcam_output_stage::samples;
  return 0;
}

}  // namespace tavrin
