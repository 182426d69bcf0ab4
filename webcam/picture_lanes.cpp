// webcam/picture_lanes.cpp: decoded samples to RGBA pixels on 256-bit
// vectors. The chroma terms are picture_planes.cpp's (the inverse per-byte
// tables written as products: R adds (FIX(1.402) v + 32768) >> 16, B adds
// (FIX(1.772) v + 32768) >> 16 and G adds (-FIX(0.71414) v_cr - FIX(0.34414)
// v_cb + 32768) >> 16, with v = sample - 128), formed in 32 bits for one row
// of chroma samples at once; each pixel row then adds them to 16 luma
// samples and clamps to 0..255.
#include "webcam/picture_lanes.h"

#include <algorithm>
#include <cstring>

#include "webcam/color_tables.h"

namespace tavrin {

#if defined(__x86_64__)

namespace {

typedef int32_t lanes8 __attribute__((vector_size(32)));
typedef int16_t shorts16 __attribute__((vector_size(32)));
typedef int16_t shorts8 __attribute__((vector_size(16)));
typedef uint8_t bytes16 __attribute__((vector_size(16)));

constexpr uint32_t macroblock = 16;
constexpr int32_t r_cr = fix16(1.402), b_cb = fix16(1.772);
constexpr int32_t g_cr = fix16(0.71414), g_cb = fix16(0.34414);

// What one row of 8 chroma samples adds to R, G and B, each value twice (a
// sample serves two pixels). The sums stay within -255..255.
struct chroma_terms {
  shorts16 r, g, b;
};

[[gnu::target("avx2"), gnu::always_inline]] inline void widen(const lanes8& v, shorts16& out) {
  shorts8 narrow = __builtin_convertvector(v, shorts8);
  out = __builtin_shufflevector(narrow, narrow, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void terms_of_row(const int16_t* cr,
                                                                     const int16_t* cb,
                                                                     chroma_terms& terms) {
  shorts8 crs, cbs;
  std::memcpy(&crs, cr, sizeof crs);
  std::memcpy(&cbs, cb, sizeof cbs);
  lanes8 vr = __builtin_convertvector(crs, lanes8) - 128;
  lanes8 vb = __builtin_convertvector(cbs, lanes8) - 128;
  lanes8 r = (r_cr * vr + 32768) >> 16;
  lanes8 g = (-g_cr * vr - g_cb * vb + 32768) >> 16;
  lanes8 b = (b_cb * vb + 32768) >> 16;
  widen(r, terms.r);
  widen(g, terms.g);
  widen(b, terms.b);
}

// v clamped to 0..255, as bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void clamp_to_bytes(shorts16 v, bytes16& out) {
  v = v < 0 ? 0 : v;
  v = v > 255 ? 255 : v;
  out = __builtin_convertvector(v, bytes16);
}

// 16 pixels (R, G, B, A = 255) of one row.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_row(const shorts16& luma,
                                                                  const chroma_terms& terms,
                                                                  uint8_t* px) {
  const bytes16 opaque = {255, 255, 255, 255, 255, 255, 255, 255,
                          255, 255, 255, 255, 255, 255, 255, 255};
  bytes16 red, green, blue;
  clamp_to_bytes(luma + terms.r, red);
  clamp_to_bytes(luma + terms.g, green);
  clamp_to_bytes(luma + terms.b, blue);
  bytes16 rg_low = __builtin_shufflevector(red, green, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                           6, 22, 7, 23);
  bytes16 rg_high = __builtin_shufflevector(red, green, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                            13, 29, 14, 30, 15, 31);
  bytes16 ba_low = __builtin_shufflevector(blue, opaque, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                           21, 6, 22, 7, 23);
  bytes16 ba_high = __builtin_shufflevector(blue, opaque, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                            13, 29, 14, 30, 15, 31);
  bytes16 quarter[4] = {
      __builtin_shufflevector(rg_low, ba_low, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22,
                              23),
      __builtin_shufflevector(rg_low, ba_low, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14,
                              15, 30, 31),
      __builtin_shufflevector(rg_high, ba_high, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7,
                              22, 23),
      __builtin_shufflevector(rg_high, ba_high, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14,
                              15, 30, 31)};
  std::memcpy(px, quarter, sizeof quarter);
}

}  // namespace

[[gnu::target("avx2")]] void macroblock_pixels_lanes(const webcam_codec_state& state, uint32_t mx,
                                                     uint32_t my, uint8_t* pixels, uint8_t* copy) {
  const webcam_plane& luma = *state.planes[0];
  size_t index = size_t(my) * state.planes[1]->blocks_x + mx;
  const int16_t* cr = state.planes[1]->blocks[index].data();
  const int16_t* cb = state.planes[2]->blocks[index].data();
  uint32_t rows = std::min(macroblock, state.height - my * macroblock);
  uint32_t columns = std::min(macroblock, state.width - mx * macroblock);
  // A right luma block past the plane's edge is never shown: read the left one.
  uint32_t right_x = std::min(2 * mx + 1, luma.blocks_x - 1);
  chroma_terms terms{};
  uint8_t row_pixels[4 * macroblock];
  for (uint32_t r = 0; r < rows; ++r) {
    size_t luma_row = size_t(2 * my + r / 8) * luma.blocks_x;
    shorts8 left, right;
    std::memcpy(&left, luma.blocks[luma_row + 2 * mx].data() + (r % 8) * 8, sizeof left);
    std::memcpy(&right, luma.blocks[luma_row + right_x].data() + (r % 8) * 8, sizeof right);
    shorts16 y = __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                         13, 14, 15);
    if (r % 2 == 0) terms_of_row(cr + (r / 2) * 8, cb + (r / 2) * 8, terms);
    size_t at = (size_t(my * macroblock + r) * state.width + mx * macroblock) * 4;
    if (columns == macroblock) {
      store_row(y, terms, pixels + at);
      if (copy) store_row(y, terms, copy + at);
    } else {
      store_row(y, terms, row_pixels);
      std::memcpy(pixels + at, row_pixels, 4 * size_t(columns));
      if (copy) std::memcpy(copy + at, row_pixels, 4 * size_t(columns));
    }
  }
}

#else

void macroblock_pixels_lanes(const webcam_codec_state&, uint32_t, uint32_t, uint8_t*, uint8_t*) {}

#endif

}  // namespace tavrin
