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

typedef char chars32 __attribute__((vector_size(32)));

// 16 pixels (R, G, B, A = 255) of one row. The saturating packs clamp each
// sum to 0..255 as they narrow it; within each 128-bit half they give the
// red bytes of 8 pixels, then their green bytes (and blue, then alpha),
// which one byte shuffle pairs up and one interleave of 16-bit units puts
// in pixel order: pixels 0-3 and 8-11 in `low`, 4-7 and 12-15 in `high`.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_row(const shorts16& luma,
                                                                  const chroma_terms& terms,
                                                                  uint8_t* px) {
  const shorts16 opaque = {255, 255, 255, 255, 255, 255, 255, 255,
                           255, 255, 255, 255, 255, 255, 255, 255};
  const chars32 pair_up = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                           0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
  const shorts16 red = luma + terms.r, green = luma + terms.g, blue = luma + terms.b;
  chars32 rg = chars32(__builtin_ia32_packuswb256(red, green));
  chars32 ba = chars32(__builtin_ia32_packuswb256(blue, opaque));
  shorts16 rg_pairs = shorts16(__builtin_ia32_pshufb256(rg, pair_up));
  shorts16 ba_pairs = shorts16(__builtin_ia32_pshufb256(ba, pair_up));
  shorts16 low = __builtin_shufflevector(rg_pairs, ba_pairs, 0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9,
                                         25, 10, 26, 11, 27);
  shorts16 high = __builtin_shufflevector(rg_pairs, ba_pairs, 4, 20, 5, 21, 6, 22, 7, 23, 12, 28,
                                          13, 29, 14, 30, 15, 31);
  typedef long long quads4 __attribute__((vector_size(32)));
  quads4 first = __builtin_shufflevector(quads4(low), quads4(high), 0, 1, 4, 5);
  quads4 second = __builtin_shufflevector(quads4(low), quads4(high), 2, 3, 6, 7);
  std::memcpy(px, &first, sizeof first);
  std::memcpy(px + 32, &second, sizeof second);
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
