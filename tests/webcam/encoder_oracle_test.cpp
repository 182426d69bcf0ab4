// The sending path (picture -> quantised planes -> frame) against a plain
// encoder written here from the rules, one step after another with no
// shortcut: per-byte colour tables, the scalar integer DCT, quantisation by
// integer division, block maps summed in 64 bits, two statistics walks and a
// bit-by-bit writer. Pictures (random, smooth, moving, odd sizes) and
// hostile coefficient planes (values out of range, thresholds of every sign)
// must give the same coefficients, the same frame bytes and chunk sizes, the
// same return codes and traces, and the same reference afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/webcam/frame_builder.h"
#include "webcam/block_map.h"
#include "webcam/color_tables.h"
#include "webcam/dct.h"
#include "webcam/dct_lanes.h"
#include "webcam/encoder_lanes.h"
#include "webcam/frame_encoder.h"
#include "webcam/huff_statistics.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
namespace {

using test::frame_builder;
using test::trace_capture;

// ---- Picture to quantised planes ----------------------------------------

int32_t fdct_descale(int32_t x, int32_t n) { return (x + (1 << (n - 1))) >> n; }

// One pass of the accurate integer forward DCT over 8 values `stride` apart.
void plain_fdct_pass(int32_t* d, int32_t stride, bool rows) {
  const int32_t c_bits = 13, p_bits = 2;
  int32_t t0 = d[0] + d[7 * stride], t7 = d[0] - d[7 * stride];
  int32_t t1 = d[stride] + d[6 * stride], t6 = d[stride] - d[6 * stride];
  int32_t t2 = d[2 * stride] + d[5 * stride], t5 = d[2 * stride] - d[5 * stride];
  int32_t t3 = d[3 * stride] + d[4 * stride], t4 = d[3 * stride] - d[4 * stride];
  int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  const int32_t ac = rows ? c_bits - p_bits : c_bits + p_bits;
  if (rows) {
    d[0] = (t10 + t11) * 4;
    d[4 * stride] = (t10 - t11) * 4;
  } else {
    d[0] = fdct_descale(t10 + t11, p_bits);
    d[4 * stride] = fdct_descale(t10 - t11, p_bits);
  }
  int32_t z1 = (t12 + t13) * 4433;
  d[2 * stride] = fdct_descale(z1 + t13 * 6270, ac);
  d[6 * stride] = fdct_descale(z1 - t12 * 15137, ac);
  z1 = t4 + t7;
  int32_t z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  int32_t z5 = (z3 + z4) * 9633;
  t4 *= 2446;
  t5 *= 16819;
  t6 *= 25172;
  t7 *= 12299;
  z1 *= -7373;
  z2 *= -20995;
  z3 = z3 * -16069 + z5;
  z4 = z4 * -3196 + z5;
  d[7 * stride] = fdct_descale(t4 + z1 + z3, ac);
  d[5 * stride] = fdct_descale(t5 + z2 + z4, ac);
  d[3 * stride] = fdct_descale(t6 + z2 + z3, ac);
  d[stride] = fdct_descale(t7 + z1 + z4, ac);
}

void plain_fdct(webcam_block& block) {
  int32_t w[64];
  for (int i = 0; i < 64; ++i) w[i] = block[i];
  for (int r = 0; r < 8; ++r) plain_fdct_pass(w + 8 * r, 1, true);
  for (int c = 0; c < 8; ++c) plain_fdct_pass(w + c, 8, false);
  for (int i = 0; i < 64; ++i) block[i] = int16_t(w[i]);
}

// Quantised planes of a picture, by the rules: samples with edge repetition,
// 2 x 2 chroma sums, the DCT and the rounded division.
void plain_planes(const rgba_image& image, uint32_t quality, webcam_codec_state& state) {
  ASSERT_EQ(init_webcam_codec_state(state, image.width, image.height, quality), 0);
  if (image.width == 0 || image.height == 0) return;
  const rgb_to_ycc_tables& t = make_rgb_to_ycc_tables();
  auto component = [&](uint32_t x, uint32_t y, int which) {
    x = std::min(x, image.width - 1);
    y = std::min(y, image.height - 1);
    const uint8_t* px = &image.pixels[4 * (size_t(y) * image.width + x)];
    if (which == 0) return (t.y_r[px[0]] + t.y_g[px[1]] + t.y_b[px[2]]) >> 16;
    if (which == 1) return (t.cr_r[px[0]] + t.cr_g[px[1]] + t.cr_b[px[2]]) >> 16;
    return (t.cb_r[px[0]] + t.cb_g[px[1]] + t.cb_b[px[2]]) >> 16;
  };
  webcam_quant_tables tables;
  make_quant_tables(quality, tables);
  for (uint32_t p = 0; p < 3; ++p) {
    webcam_plane& plane = *state.planes[p];
    const int16_t* table = p == 0 ? tables.luma : tables.chroma;
    for (uint32_t by = 0; by < plane.blocks_y; ++by)
      for (uint32_t bx = 0; bx < plane.blocks_x; ++bx) {
        webcam_block& block = plane.blocks[size_t(by) * plane.blocks_x + bx];
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) {
            int32_t v;
            if (p == 0) {
              v = component(bx * 8 + c, by * 8 + r, 0);
            } else {
              uint32_t x = bx * 16 + 2 * c, y = by * 16 + 2 * r;
              v = (component(x, y, int(p)) + component(x + 1, y, int(p)) +
                   component(x, y + 1, int(p)) + component(x + 1, y + 1, int(p))) >> 2;
            }
            block[8 * r + c] = int16_t(v);
          }
        plain_fdct(block);
        for (int i = 0; i < 64; ++i) {
          int32_t c = block[i], d = 8 * table[i];
          int32_t q = (std::abs(c) + d / 2) / d;
          block[i] = int16_t(c < 0 ? -q : q);
        }
      }
  }
}

// ---- Quantised planes to a frame ----------------------------------------

std::vector<int8_t> plain_block_map(const webcam_plane& cur, const webcam_plane& ref, int32_t t) {
  int64_t threshold = t < 0 ? 0 : t;
  std::vector<int8_t> map(cur.blocks.size());
  for (size_t b = 0; b < map.size(); ++b) {
    int64_t d = 0;
    for (int i = 0; i < 64; ++i) {
      int64_t e = int64_t(cur.blocks[b][i]) - ref.blocks[b][i];
      d += e * e;
    }
    if (d == 0 && threshold > 0) {
      map[b] = -99;
    } else {
      int64_t v = d - threshold;
      map[b] = int8_t(v < -98 ? -98 : (v > 98 ? 98 : v));
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t y = 0; y < cur.blocks_y; ++y)
      for (uint32_t x = 0; x < cur.blocks_x; ++x) {
        int8_t& v = map[size_t(y) * cur.blocks_x + x];
        if (v >= 0 || v == -99) continue;
        int coded = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < cur.blocks_x && ny < cur.blocks_y &&
                map[size_t(ny) * cur.blocks_x + size_t(nx)] >= 0)
              ++coded;
          }
        if (coded >= 5) {
          v = 77;
          changed = true;
        }
      }
  }
  return map;
}

webcam_block plain_difference(const webcam_block& a, const webcam_block& b) {
  webcam_block d;
  for (int i = 0; i < 64; ++i) d[i] = int16_t(uint16_t(int32_t(a[i]) - int32_t(b[i])));
  return d;
}

size_t run_at(const std::vector<int8_t>& map, size_t b) {
  size_t r = 0;
  while (b + r < map.size() && map[b + r] < 0 && r < 32767) ++r;
  return r;
}

struct plain_coding {
  huff_statistics stats;
  huff_table dc, ac;
  huff_code dc_codes[16], ac_codes[256];
  uint64_t bits = 0;
};

// The symbols and value bits of one block, handed to `symbol(dc, s)` and
// `value(v, s)`; the code of the first value too large, else 0.
template <class Symbol, class Value>
int32_t plain_walk(const webcam_block& block, Symbol symbol, Value value, int32_t dc_fail,
                   int32_t ac_fail) {
  int32_t v = block[0];
  uint32_t s = significant_bits(uint32_t(std::abs(v)));
  if (s > 11) return dc_fail;
  symbol(true, s);
  if (s) value(v, s);
  uint32_t zeros = 0;
  for (int k = 1; k < 64; ++k) {
    v = block[webcam_zigzag[k]];
    if (v == 0) {
      ++zeros;
      continue;
    }
    for (; zeros >= 16; zeros -= 16) symbol(false, 0xF0);
    s = significant_bits(uint32_t(std::abs(v)));
    if (s > 11) return ac_fail;
    symbol(false, (zeros << 4) + s);
    value(v, s);
    zeros = 0;
  }
  if (zeros > 0) symbol(false, 0);
  return 0;
}

int32_t plain_count(const webcam_block& block, huff_statistics& st) {
  return plain_walk(
      block, [&](bool dc, uint32_t s) { (dc ? st.dc_freq[s] : st.ac_freq[s]) += 1; },
      [&](int32_t, uint32_t s) { st.extra_bits += s; }, -1000, -1001);
}

void plain_count_run(size_t run, huff_statistics& st) {
  uint32_t n = significant_bits(uint32_t(run));
  st.dc_freq[15] += 1;
  st.dc_freq[n] += 1;
  st.extra_bits += n;
}

void plain_code(const huff_code& c, frame_builder& out) {
  ASSERT_GT(c.length, 0);
  out.bits(c.code, c.length);
}

void plain_tables(plain_coding& c) {
  make_dc_huff_table(c.stats.dc_freq, c.dc);
  make_optimal_huff_table(256, c.stats.ac_freq, c.ac);
  ASSERT_EQ(create_huff_encoding_table(c.dc, 16, c.dc_codes), 0);
  ASSERT_EQ(create_huff_encoding_table(c.ac, 256, c.ac_codes), 0);
  uint64_t bits = c.stats.extra_bits + 64 + 128;
  for (int l = 1; l <= 16; ++l) bits += 4 * c.dc.counts[l] + 8 * c.ac.counts[l];
  for (int i = 0; i < 16; ++i) bits += uint64_t(c.dc_codes[i].length) * c.stats.dc_freq[i];
  for (int i = 0; i < 256; ++i) bits += uint64_t(c.ac_codes[i].length) * c.stats.ac_freq[i];
  c.bits = bits;
}

void plain_send_table(uint32_t n, const huff_table& t, frame_builder& out) {
  uint32_t field = n <= 16 ? 4 : 8, total = 0;
  for (int l = 1; l <= 16; ++l) {
    out.bits(t.counts[l], field);
    total += t.counts[l];
  }
  for (uint32_t k = 0; k < total; ++k) out.bits(t.values[k], field);
}

struct plain_result {
  int32_t rc = 0;
  std::vector<uint8_t> bytes;
  std::string trace;
};

// The frame of `cur` against `ref` (updated), by the rules.
plain_result plain_encode(const webcam_codec_state& cur, webcam_codec_state& ref, int32_t luma_t,
                          int32_t chroma_t) {
  plain_result result;
  if (webcam_state_is_empty(ref) || ref.width != cur.width || ref.height != cur.height ||
      ref.quality != cur.quality) {
    result.rc = init_webcam_codec_state(ref, cur.width, cur.height, cur.quality);
    if (result.rc < 0) return result;
  }
  std::vector<int8_t> maps[3];
  uint32_t method[3] = {};
  plain_coding chosen[3];
  for (uint32_t p = 0; p < 3; ++p) {
    const webcam_plane &c = *cur.planes[p], &r = *ref.planes[p];
    maps[p] = plain_block_map(c, r, p == 0 ? luma_t : chroma_t);
    bool any = false;
    for (int8_t v : maps[p]) any |= v >= 0;
    if (!any) continue;
    plain_coding replace, delta;
    for (size_t b = 0; b < maps[p].size();) {
      if (size_t run = run_at(maps[p], b)) {
        plain_count_run(run, replace.stats);
        plain_count_run(run, delta.stats);
        b += run;
        continue;
      }
      int32_t rc = plain_count(c.blocks[b], replace.stats);
      int which = 0;
      if (rc == 0) {
        rc = plain_count(plain_difference(c.blocks[b], r.blocks[b]), delta.stats);
        which = 1;
      }
      if (rc < 0) {
        result.rc = rc;
        result.trace = "error: gather_dct_coef_statistics (plane " + std::to_string(p) + ")(" +
                       std::to_string(which) + ") returned " + std::to_string(rc) + "\n";
        return result;
      }
      ++b;
    }
    plain_tables(replace);
    plain_tables(delta);
    method[p] = delta.bits < replace.bits ? 2 : 1;
    chosen[p] = method[p] == 2 ? delta : replace;
  }
  frame_builder out;
  out.header(cur.width, cur.height, cur.quality);
  for (uint32_t p = 0; p < 3; ++p) {
    out.bits(method[p], 2);
    if (!method[p]) continue;
    plain_send_table(16, chosen[p].dc, out);
    plain_send_table(256, chosen[p].ac, out);
  }
  for (uint32_t p = 0; p < 3; ++p) {
    if (!method[p]) continue;
    const plain_coding& k = chosen[p];
    for (size_t b = 0; b < maps[p].size();) {
      if (size_t run = run_at(maps[p], b)) {
        uint32_t n = significant_bits(uint32_t(run));
        plain_code(k.dc_codes[15], out);
        plain_code(k.dc_codes[n], out);
        out.bits(uint32_t(run), n);
        b += run;
        continue;
      }
      webcam_block& r = ref.planes[p]->blocks[b];
      const webcam_block& c = cur.planes[p]->blocks[b];
      webcam_block block = method[p] == 2 ? plain_difference(c, r) : c;
      plain_walk(
          block,
          [&](bool dc, uint32_t s) { plain_code(dc ? k.dc_codes[s] : k.ac_codes[s], out); },
          [&](int32_t v, uint32_t s) { out.bits(uint32_t(v < 0 ? v - 1 : v), s); }, -1010, -1011);
      r = c;
      ++b;
    }
  }
  result.bytes = out.bytes();
  return result;
}

bool same_state(const webcam_codec_state& a, const webcam_codec_state& b) {
  if (a.width != b.width || a.height != b.height || a.quality != b.quality) return false;
  for (uint32_t p = 0; p < 3; ++p) {
    if (!a.planes[p] || !b.planes[p]) return !a.planes[p] && !b.planes[p];
    if (a.planes[p]->blocks != b.planes[p]->blocks) return false;
  }
  return true;
}

// Encodes with both and compares everything a caller can see; returns the
// code and the frame's size.
std::pair<int32_t, size_t> expect_same_frame(const webcam_codec_state& cur, webcam_codec_state& ref,
                       webcam_codec_state& plain_ref, int32_t luma_t, int32_t chroma_t,
                       const std::string& what) {
  plain_result expected = plain_encode(cur, plain_ref, luma_t, chroma_t);
  webcam_chunk_chain chain;
  std::string trace;
  int32_t rc;
  {
    trace_capture capture;
    rc = huff_encode_dct_image(cur, ref, luma_t, chroma_t, chain);
    trace = capture.text();
  }
  EXPECT_EQ(rc, expected.rc) << what;
  EXPECT_TRUE(same_state(ref, plain_ref)) << what;
  if (rc != expected.rc) return {rc, 0};
  if (rc < 0) {
    EXPECT_NE(trace.find(expected.trace), std::string::npos) << what << ": " << trace;
    EXPECT_EQ(chain.first, nullptr) << what;
  } else {
    EXPECT_EQ(webcam_frame_bytes(chain), expected.bytes) << what;
    for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get())
      if (link->next) {
        EXPECT_EQ(link->used, 32768u) << what;
      }
  }
  return {rc, expected.bytes.size()};
}

rgba_image random_picture(std::mt19937& rng, uint32_t width, uint32_t height, int kind) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  std::uniform_int_distribution<int> byte(0, 255);
  int base_r = byte(rng), base_g = byte(rng), base_b = byte(rng);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &image.pixels[4 * (size_t(y) * width + x)];
      for (int k = 0; k < 4; ++k) {
        int v;
        if (kind == 0) {
          v = byte(rng);  // noise: the largest coefficients
        } else if (kind == 1) {
          int base = k == 0 ? base_r : (k == 1 ? base_g : base_b);
          v = base + int(x * 3 + y * 2) % 64 - 32 + byte(rng) % 9;  // smooth with grain
        } else {
          v = ((x / 5 + y / 7) % 2) ? 255 : 0;  // hard edges
        }
        px[k] = uint8_t(std::clamp(v, 0, 255));
      }
    }
  return image;
}

// Changes a few rectangles of a picture, as a moving scene does.
void move_some(std::mt19937& rng, rgba_image& image) {
  if (image.width == 0 || image.height == 0) return;
  std::uniform_int_distribution<uint32_t> any(0, 1u << 30);
  for (int n = int(any(rng) % 4); n >= 0; --n) {
    uint32_t x0 = any(rng) % image.width, y0 = any(rng) % image.height;
    uint32_t w = 1 + any(rng) % 40, h = 1 + any(rng) % 40, delta = any(rng) % 60;
    for (uint32_t y = y0; y < std::min(image.height, y0 + h); ++y)
      for (uint32_t x = x0; x < std::min(image.width, x0 + w); ++x)
        for (int k = 0; k < 3; ++k) {
          uint8_t& v = image.pixels[4 * (size_t(y) * image.width + x) + size_t(k)];
          v = uint8_t(v + delta);
        }
  }
}

// ---- Optimal tables --------------------------------------------------------

// The optimal table by the rules, each pick a scan of the whole alphabet.
huff_table plain_optimal_table(uint32_t n, const uint32_t* frequencies) {
  uint64_t freq[256];
  for (uint32_t i = 0; i < n; ++i) freq[i] = frequencies[i];
  for (;;) {
    uint32_t used = 0, unused = n;
    for (uint32_t i = 0; i < n; ++i) {
      if (freq[i]) ++used;
      else if (unused == n) unused = i;
    }
    if (used >= 2 || unused == n) break;
    freq[unused] = 1;
  }
  uint32_t size[256] = {}, link[256];
  for (uint32_t i = 0; i < n; ++i) link[i] = 256;
  auto smallest = [&](uint32_t excluded) {
    uint32_t best = n;
    uint64_t low = 2000000000;
    for (uint32_t i = 0; i < n; ++i)
      if (freq[i] && freq[i] <= low && i != excluded) {
        low = freq[i];
        best = i;
      }
    return best;
  };
  for (;;) {
    uint32_t c1 = smallest(n);
    if (c1 == n) break;
    uint32_t c2 = smallest(c1);
    if (c2 == n) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (++size[c1]; link[c1] != 256; ++size[c1]) c1 = link[c1];
    link[c1] = c2;
    for (++size[c2]; link[c2] != 256; ++size[c2]) c2 = link[c2];
  }
  uint32_t counts[257] = {};
  for (uint32_t i = 0; i < n; ++i) ++counts[size[i]];
  for (uint32_t l = 256; l > 16; --l)
    while (counts[l] > 0) {
      uint32_t j = l - 2;
      while (counts[j] == 0) --j;
      counts[l] -= 2;
      counts[l - 1] += 1;
      counts[j + 1] += 2;
      counts[j] -= 1;
    }
  huff_table t{};
  for (uint32_t l = 1; l <= 16; ++l) t.counts[l] = uint8_t(counts[l]);
  uint32_t k = 0;
  for (uint32_t l = 1; l <= 256; ++l)
    for (uint32_t i = 0; i < n; ++i)
      if (size[i] == l) t.values[k++] = uint8_t(i);
  return t;
}

TEST(WebcamEncoderOracleTables, OptimalTablesEqualThePlainMerge) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> any(0, 0xFFFFFFFFu);
  for (int round = 0; round < 3000; ++round) {
    uint32_t n = round % 3 == 0 ? 16 : 256;
    uint32_t freq[256] = {};
    int kind = round % 7;
    uint32_t a = 1, b = 1;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t r = any(rng);
      switch (kind) {
        case 0: freq[i] = r % 4 ? 0 : r % 1000; break;              // sparse
        case 1: freq[i] = 1 + r % 3; break;                         // many ties
        case 2: freq[i] = r % 8 ? 0 : 1999999990u + r % 20; break;  // near the limit
        case 3: freq[i] = r; break;                                 // anything
        case 4:                                                     // lengths past 16
          freq[i] = r % 2 ? a : 0;
          std::tie(a, b) = std::make_pair(b, a + b > 100000000 ? 1 : a + b);
          break;
        case 5: freq[i] = i == r % n ? r % 50 : 0; break;          // one symbol or none
        default: freq[i] = r % 16 == 0 ? 5 : 0; break;
      }
    }
    huff_table ours;
    make_optimal_huff_table(n, freq, ours);
    huff_table plain = plain_optimal_table(n, freq);
    ASSERT_EQ(std::vector<uint8_t>(ours.counts, ours.counts + 17),
              std::vector<uint8_t>(plain.counts, plain.counts + 17))
        << "round " << round;
    ASSERT_EQ(std::vector<uint8_t>(ours.values, ours.values + 256),
              std::vector<uint8_t>(plain.values, plain.values + 256))
        << "round " << round;
  }
}

// The vector quantisation (a reciprocal and a corrected quotient) against
// the integer division, for every 16-bit coefficient and every table entry
// that a quality gives, plus the smallest and largest entries.
TEST(WebcamEncoderOracleTables, VectorQuantisationEqualsTheDivision) {
  if (!encoder_lanes_enabled()) GTEST_SKIP() << "no 256-bit vectors here";
  std::vector<int32_t> entries;
  for (int32_t e = 1; e <= 130; ++e) entries.push_back(e);
  for (int32_t e : {255, 256, 1000, 4095, 4096, 16383, 16384, 32766, 32767}) entries.push_back(e);
  for (uint32_t quality = 0; quality <= 100; ++quality) {
    webcam_quant_tables t;
    make_quant_tables(quality, t);
    for (int i = 0; i < 64; ++i) {
      entries.push_back(t.luma[i]);
      entries.push_back(t.chroma[i]);
    }
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (int32_t e : entries) {
    float reciprocal[64];
    int32_t half[64];
    for (int i = 0; i < 64; ++i) {
      half[i] = 4 * e;
      reciprocal[i] = 1.0f / float(8 * e);
    }
    for (int32_t start = -32768; start < 32768; start += 64) {
      webcam_block block;
      for (int i = 0; i < 64; ++i) block[i] = int16_t(start + i);
      quantize_block_lanes(block, reciprocal, half);
      for (int i = 0; i < 64; ++i) {
        int32_t c = start + i, d = 8 * e, q = (std::abs(c) + d / 2) / d;
        ASSERT_EQ(block[i], c < 0 ? -q : q) << "coefficient " << c << " entry " << e;
      }
    }
  }
}

// The 16-bit quotients by multiply-high against the integer division, for
// every 16-bit coefficient and every entry 1..255 (a superset of the
// entries the qualities give): the factors by a scalar model of the two
// multiply-highs, and the vector quantiser itself where it runs.
TEST(WebcamEncoderOracleTables, ShortQuotientsEqualTheDivision) {
  std::vector<bool> in_tables(256, false);
  for (uint32_t quality = 0; quality <= 100; ++quality) {
    webcam_quant_tables t;
    make_quant_tables(quality, t);
    for (int i = 0; i < 64; ++i) {
      ASSERT_LE(t.luma[i], webcam_short_quant_entry_max);
      ASSERT_LE(t.chroma[i], webcam_short_quant_entry_max);
      in_tables[size_t(t.luma[i])] = in_tables[size_t(t.chroma[i])] = true;
    }
    webcam_quant_divisors divisors;
    make_quant_divisors(t.luma, divisors);
    ASSERT_TRUE(divisors.short_form) << "quality " << quality;
  }
  ASSERT_TRUE(in_tables[1] && in_tables[242]);
  for (int32_t e = 1; e <= webcam_short_quant_entry_max; ++e) {
    uint16_t multiplier, scale;
    short_quotient_factors(e, multiplier, scale);
    const int32_t d = 8 * e;
    for (int32_t c = -32768; c < 32768; ++c) {
      uint32_t rounded = (uint32_t(std::abs(c)) + uint32_t(4 * e)) & 0xFFF8u;
      uint32_t q = ((rounded * multiplier) >> 16) * scale >> 16;
      int32_t expected = (std::abs(c) + d / 2) / d;
      ASSERT_EQ(int32_t(q), expected) << "coefficient " << c << " entry " << e;
    }
    if (!encoder_lanes_enabled()) continue;
    uint16_t half[64], multipliers[64], scales[64];
    for (int i = 0; i < 64; ++i) {
      half[i] = uint16_t(4 * e);
      multipliers[i] = multiplier;
      scales[i] = scale;
    }
    for (int32_t start = -32768; start < 32768; start += 64) {
      webcam_block block;
      for (int i = 0; i < 64; ++i) block[i] = int16_t(start + i);
      quantize_block_short_lanes(block, half, multipliers, scales);
      for (int i = 0; i < 64; ++i) {
        int32_t c = start + i, q = (std::abs(c) + d / 2) / d;
        ASSERT_EQ(block[i], c < 0 ? -q : q) << "coefficient " << c << " entry " << e;
      }
    }
  }
}

// A table with an entry past 255 (or below 1) has no 16-bit form; the
// quantiser then keeps the 32-bit one, with the same quotients either way.
TEST(WebcamEncoderOracleTables, TablesPastTheShortFormKeepTheDivision) {
  std::mt19937 rng(255);
  std::uniform_int_distribution<int32_t> any(-32768, 32767);
  const int16_t outside[] = {256, 1000, 32767, 0, -5};
  for (int round = 0; round < 200; ++round) {
    int16_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = int16_t(1 + (round * 7 + i * 13) % 255);
    const bool past = round % 2 == 1;
    if (past) table[round % 64] = outside[(round / 2) % 5];
    webcam_quant_divisors divisors;
    make_quant_divisors(table, divisors);
    ASSERT_EQ(divisors.short_form, !past) << "round " << round;
    if (table[round % 64] < 1) continue;  // no division to compare with
    for (bool lanes : {true, false}) {
      if (lanes && !encoder_lanes_enabled()) continue;
      webcam_block block;
      for (int i = 0; i < 64; ++i) block[i] = int16_t(i < 4 ? (i % 2 ? 32767 : -32768) : any(rng));
      webcam_block expected = block;
      for (int i = 0; i < 64; ++i) {
        int32_t c = expected[i], d = 8 * table[i], q = (std::abs(c) + d / 2) / d;
        expected[i] = int16_t(c < 0 ? -q : q);
      }
      quantize_webcam_block(block, divisors, lanes);
      ASSERT_EQ(block, expected) << "round " << round << " lanes " << lanes;
    }
  }
}

// The vector sum of squared differences equals the 64-bit sum, or declines
// (-1) exactly when a coefficient lies outside -16384..16383.
TEST(WebcamEncoderOracleTables, VectorSquaredDifferencesEqualThe64BitSum) {
  if (!encoder_lanes_enabled()) GTEST_SKIP() << "no 256-bit vectors here";
  std::mt19937 rng(5);
  const int32_t bounds[] = {3, 1024, 16383, 16384, 16385, 20000, 32768};
  for (int round = 0; round < 20000; ++round) {
    webcam_block a, b;
    int32_t bound = bounds[round % 7];
    std::uniform_int_distribution<int32_t> value(-bound, std::min(bound, 32767));
    bool inside = true;
    for (int i = 0; i < 64; ++i) {
      a[i] = int16_t(value(rng));
      b[i] = round % 5 == 0 ? int16_t(-a[i] - (a[i] < -32767 ? 0 : 1)) : int16_t(value(rng));
      if (round % 11 == 0) b[i] = a[i];
      inside = inside && a[i] >= -16384 && a[i] <= 16383 && b[i] >= -16384 && b[i] <= 16383;
    }
    int64_t expected = 0;
    for (int i = 0; i < 64; ++i) expected += (int64_t(a[i]) - b[i]) * (int64_t(a[i]) - b[i]);
    ASSERT_EQ(squared_difference_lanes(a, b), inside ? expected : -1) << "round " << round;
  }
}

// The vector transform that quantises in registers (16-bit or 32-bit
// quotients) against the plain DCT and the division, over blocks of samples (random, only the extremes -128
// and 127, and the sign patterns of each cosine, which give the largest
// terms) and blocks beyond the samples (random, and those patterns at
// -129 and 128 or -301 and 300, whose sums or terms no longer fit 16 bits),
// which take the 32-bit transform. Each block also goes through the form
// that transforms two blocks side by side, beside a partner of another kind.
TEST(WebcamEncoderOracleTables, QuantisingTransformEqualsTransformThenDivision) {
  if (!encoder_lanes_enabled()) GTEST_SKIP() << "no 256-bit vectors here";
  std::mt19937 rng(145);
  std::uniform_int_distribution<uint32_t> any(0, 1u << 30);
  auto make_block = [&](int round, int kind) {
    webcam_block block;
    uint32_t u = any(rng) % 8, v = any(rng) % 8;
    for (int i = 0; i < 64; ++i) {
      int32_t value;
      if (kind == 0) {
        value = int32_t(any(rng) % 256) - 128;
      } else if (kind == 1) {
        value = any(rng) % 2 ? 127 : -128;
      } else if (kind == 2) {
        // The sign of cos((2x + 1) u pi / 16) cos((2y + 1) v pi / 16).
        double c = std::cos((2 * (i % 8) + 1) * u * M_PI / 16) * std::cos((2 * (i / 8) + 1) * v * M_PI / 16);
        // Samples; just past them (-129 and 128, where the 16-bit sums of
        // the column pass would overflow); or far past them.
        const int32_t highs[] = {127, 128, 300};
        int32_t high = highs[(round / 5) % 3];
        value = c >= 0 ? high : -high - 1;
      } else if (kind == 3) {
        value = int32_t(any(rng) % 260) - 130;  // a few just outside
      } else {
        value = int32_t(any(rng) % 601) - 300;  // (the plain DCT's 32 bits hold these)
      }
      block[size_t(i)] = int16_t(value);
    }
    return block;
  };
  auto samples = [](const webcam_block& b) {
    return std::all_of(b.begin(), b.end(), [](int16_t x) { return x >= -128 && x <= 127; });
  };
  int paired_samples = 0;
  for (int round = 0; round < 100000; ++round) {
    int kind = round % 5;
    webcam_block block = make_block(round, kind);
    // Mostly sample blocks beside each other, as the conversion gives them.
    int partner_kind = round % 4 == 0 ? (kind + 1 + round / 5 % 4) % 5 : (round / 5 % 2 ? 0 : 1);
    webcam_block partner = make_block(round, partner_kind);
    webcam_quant_tables tables;
    make_quant_tables(any(rng) % 101, tables);
    webcam_quant_divisors divisors;
    make_quant_divisors(round % 2 ? tables.luma : tables.chroma, divisors);
    // Every third block takes the 32-bit quotients instead of the 16-bit ones.
    if (round % 3 == 0) divisors.short_form = false;
    auto expected_of = [&](webcam_block b) {
      plain_fdct(b);
      for (int i = 0; i < 64; ++i) {
        int32_t c = b[size_t(i)], d = 2 * divisors.half[i];
        int32_t q = (std::abs(c) + d / 2) / d;
        b[size_t(i)] = int16_t(c < 0 ? -q : q);
      }
      return b;
    };
    const webcam_block expected = expected_of(block), expected_partner = expected_of(partner);
    const webcam_block block_input = block;
    webcam_block first = block, second = partner;
    fdct_quantize_block_lanes(block, divisors);
    ASSERT_EQ(block, expected) << "round " << round << " kind " << kind;
    fdct_quantize_block_pair_lanes(first, second, divisors);
    ASSERT_EQ(first, expected) << "paired, round " << round << " kind " << kind;
    ASSERT_EQ(second, expected_partner) << "paired, round " << round << " kind " << partner_kind;
    // The pairs that take the side-by-side transform itself.
    paired_samples += divisors.short_form && samples(block_input) && samples(partner);
  }
  EXPECT_GT(paired_samples, 15000);
}

// The block coder against the plain walk when one symbol's code cannot be
// written (length 0 or above 16): -1009 at that symbol, with every bit
// before it written, after 3 bits already pending; value failures that come
// first keep their own codes.
TEST(WebcamEncoderOracleTables, BlockCoderStopsAtAnUnusableCode) {
  std::mt19937 rng(1009);
  std::uniform_int_distribution<uint32_t> any(0, 1u << 30);
  const uint32_t lengths[] = {0, 17, 200};
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    webcam_block block{};
    for (auto& v : block)
      if (any(rng) % 5 == 0) v = int16_t(int32_t(any(rng) % 4095) - 2047);
    if (round % 7 == 0) block[webcam_zigzag[63]] = 0;  // ends on a run of zeros
    huff_code dc[16], ac[256];
    for (uint32_t i = 0; i < 16; ++i) dc[i] = huff_code{uint8_t(5 + i % 3), uint16_t(i)};
    for (uint32_t i = 0; i < 256; ++i) ac[i] = huff_code{uint8_t(1 + i % 16), uint16_t(i * 7)};
    bool broken_dc = any(rng) % 4 == 0;
    uint32_t broken = broken_dc ? any(rng) % 12 : (round % 3 ? any(rng) % 256 : 0xF0 * (any(rng) % 2));
    (broken_dc ? dc[broken] : ac[broken]).length = uint8_t(lengths[any(rng) % 3]);

    frame_builder out;
    out.bits(0b101, 3);
    bool failed = false;
    int32_t plain_rc = plain_walk(
        block,
        [&](bool is_dc, uint32_t symbol) {
          const huff_code& code = is_dc ? dc[symbol] : ac[symbol];
          if (failed || code.length < 1 || code.length > 16) {
            failed = true;
            return;
          }
          out.bits(code.code, code.length);
        },
        [&](int32_t v, uint32_t n) {
          if (!failed) out.bits(uint32_t(v < 0 ? v - 1 : v), n);
        },
        webcam_dc_value_unwritable, webcam_ac_value_unwritable);
    int32_t expected = failed ? webcam_bad_bit_count : plain_rc;

    webcam_bit_writer writer;
    init_bit_writer(writer);
    ASSERT_EQ(put_bits(writer, 0b101, 3), 0);
    ASSERT_EQ(huff_encode_dct_coef(writer, block, dc, ac), expected) << "round " << round;
    ASSERT_EQ(flush_bits(writer), 0);
    ASSERT_EQ(webcam_frame_bytes(writer.chain), out.bytes()) << "round " << round;
    refused += expected == webcam_bad_bit_count;
  }
  EXPECT_GT(refused, 300);
}

// Every case runs with the vector forms (where the processor has them) and
// with the scalar ones.
class WebcamEncoderOracle : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dct_was_ = use_dct_lanes(GetParam());
    encoder_was_ = use_encoder_lanes(GetParam());
  }
  void TearDown() override {
    use_dct_lanes(dct_was_);
    use_encoder_lanes(encoder_was_);
  }

 private:
  bool dct_was_ = false, encoder_was_ = false;
};

TEST_P(WebcamEncoderOracle, PicturesGiveTheSamePlanesAndFrames) {
  std::mt19937 rng(104);
  const uint32_t sizes[][2] = {{1, 1}, {1, 40}, {37, 1}, {17, 33}, {64, 48}, {200, 120}, {161, 97}};
  const uint32_t qualities[] = {0, 1, 50, 70, 80, 97, 100};
  int cases = 0;
  for (auto size : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      uint32_t quality = qualities[rng() % 7];
      webcam_codec_state kept, ref, plain_ref;  // kept across the frames, as a session does
      rgba_image picture = random_picture(rng, size[0], size[1], kind);
      for (int frame = 0; frame < 6; ++frame) {
        if (frame == 4) quality = qualities[rng() % 7];  // a new quality restarts
        std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " kind " +
                           std::to_string(kind) + " q" + std::to_string(quality) + " frame " +
                           std::to_string(frame);
        webcam_codec_state fresh, expected;
        ASSERT_EQ(image_to_webcam_planes(picture, fresh), 0);
        quantize_webcam_planes(quality, fresh);
        ASSERT_EQ(image_to_webcam_planes(picture, kept), 0);
        quantize_webcam_planes(quality, kept);
        plain_planes(picture, quality, expected);
        ASSERT_TRUE(same_state(fresh, expected)) << what;
        ASSERT_TRUE(same_state(kept, expected)) << what;
        int32_t luma_t = frame % 3 == 2 ? 0 : 64 - int32_t(rng() % 40);
        int32_t chroma_t = frame % 3 == 2 ? -5 : 32 - int32_t(rng() % 20);
        expect_same_frame(kept, ref, plain_ref, luma_t, chroma_t, what);
        if (HasFailure()) return;
        ++cases;
        move_some(rng, picture);
      }
    }
  EXPECT_EQ(cases, 7 * 3 * 6);
}

// Everything a caller of the conversion can see, and what the next picture
// reuses: planes, quality and the kept picture with its marks.
bool same_conversion(const webcam_codec_state& a, const webcam_codec_state& b) {
  return same_state(a, b) && a.input.pixels == b.input.pixels && a.input.kept == b.input.kept &&
         a.input.quality == b.input.quality && a.input.quantised == b.input.quantised;
}

// The one-pass conversion and quantisation against the two calls, on states
// kept across pictures as a session keeps them: moving and repeated
// pictures, changes of quality (above 100 too), of size (empty and refused
// sizes included), and the two forms taking turns on one state.
TEST_P(WebcamEncoderOracle, OnePassConversionEqualsTheTwoSteps) {
  std::mt19937 rng(1045);
  const uint32_t sizes[][2] = {{1, 1}, {0, 0}, {0, 7}, {9, 0}, {17, 33}, {64, 48},
                               {161, 97}, {4097, 1}, {48, 32}};
  const uint32_t qualities[] = {0, 50, 70, 70, 80, 80, 100, 150};
  webcam_codec_state one_pass, two_steps, turns;
  int refused = 0;
  for (int round = 0; round < 40; ++round) {
    auto size = sizes[round % 9];
    rgba_image picture = random_picture(rng, size[0], size[1], round % 3);
    uint32_t quality = qualities[rng() % 8];
    for (int frame = 0; frame < 5; ++frame) {
      if (frame == 3 && rng() % 2) quality = qualities[rng() % 8];
      std::string what = "round " + std::to_string(round) + " frame " + std::to_string(frame) +
                         " q" + std::to_string(quality);
      int32_t expected = image_to_webcam_planes(picture, two_steps);
      if (expected == 0) quantize_webcam_planes(quality, two_steps);
      ASSERT_EQ(image_to_quantized_webcam_planes(picture, quality, one_pass), expected) << what;
      ASSERT_TRUE(same_conversion(one_pass, two_steps)) << what;
      int32_t rc;
      if ((round + frame) % 2) {
        rc = image_to_quantized_webcam_planes(picture, quality, turns);
      } else {
        rc = image_to_webcam_planes(picture, turns);
        if (rc == 0) quantize_webcam_planes(quality, turns);
      }
      ASSERT_EQ(rc, expected) << what;
      ASSERT_TRUE(same_conversion(turns, two_steps)) << what;
      refused += expected < 0;
      if (frame == 2) {
        // A state whose planes were written some other way keeps nothing.
        dequantize_webcam_planes(two_steps);
        dequantize_webcam_planes(one_pass);
      }
      if (frame % 2 == 0) move_some(rng, picture);
    }
  }
  EXPECT_GT(refused, 0);
}

// Coefficients no picture gives: values beyond 11 bits, differences beyond
// 16 bits, sparse and dense blocks, long zero runs and every threshold sign.
TEST_P(WebcamEncoderOracle, HostileCoefficientPlanes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> any(0, 1u << 30);
  auto value = [&](int kind) -> int16_t {
    switch (kind) {
      case 0: return int16_t(int32_t(any(rng) % 65536) - 32768);           // anything
      case 1: return int16_t(int32_t(any(rng) % 2047) - 1023);              // up to 10 bits
      case 2: return any(rng) % 8 ? 0 : int16_t(int32_t(any(rng) % 2047) - 1023);  // sparse
      default: return any(rng) % 3 ? 0 : int16_t(int32_t(any(rng) % 7) - 3);       // small
    }
  };
  const int32_t thresholds[] = {-2147483647 - 1, -1000, -1, 0, 1, 64, 5000, 2147483647};
  int failures = 0, frames = 0;
  for (int round = 0; round < 60; ++round) {
    uint32_t width = 1 + any(rng) % 300, height = 1 + any(rng) % 200, quality = any(rng) % 101;
    webcam_codec_state cur, ref, plain_ref;
    ASSERT_EQ(init_webcam_codec_state(cur, width, height, quality), 0);
    for (int frame = 0; frame < 4; ++frame) {
      int kind = any(rng) % 4 ? 1 + int(any(rng) % 3) : 0;
      for (auto& plane : cur.planes)
        for (auto& block : plane->blocks) {
          uint32_t shape = any(rng) % 6;
          if (shape == 0) continue;                    // unchanged
          if (shape == 1) { block = webcam_block{}; continue; }
          if (shape == 2) {                            // one coefficient moved slightly
            block[any(rng) % 64] += int16_t(any(rng) % 3);
            continue;
          }
          // Values beyond 11 bits (or differences beyond) in one frame of four.
          int k = shape == 3 ? kind : 1 + int(any(rng) % 3);
          for (auto& v : block) v = value(k);
          if (shape == 5) block[63] = int16_t(1 + any(rng) % 5);  // ends on a value
        }
      int32_t luma_t = thresholds[any(rng) % 8], chroma_t = thresholds[any(rng) % 8];
      std::string what = "round " + std::to_string(round) + " frame " + std::to_string(frame) +
                         " " + std::to_string(width) + "x" + std::to_string(height) + " T " +
                         std::to_string(luma_t) + "/" + std::to_string(chroma_t);
      auto [rc, size] = expect_same_frame(cur, ref, plain_ref, luma_t, chroma_t, what);
      failures += rc < 0;
      frames += rc == 0 && size > 5;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(failures, 10);
  EXPECT_GT(frames, 60);
}

// Frames longer than one chunk, whose chunks must split where the writer's
// chunks do.
TEST_P(WebcamEncoderOracle, FramesOfManyChunks) {
  std::mt19937 rng(3);
  rgba_image picture = random_picture(rng, 640, 360, 0);
  webcam_codec_state cur, ref, plain_ref;
  ASSERT_EQ(image_to_webcam_planes(picture, cur), 0);
  quantize_webcam_planes(100, cur);
  EXPECT_GT(expect_same_frame(cur, ref, plain_ref, 0, 0, "noise at quality 100").second,
            3 * 32768u);
  picture = random_picture(rng, 640, 360, 0);
  ASSERT_EQ(image_to_webcam_planes(picture, cur), 0);
  quantize_webcam_planes(100, cur);
  expect_same_frame(cur, ref, plain_ref, 64, 32, "second noise picture");
}

INSTANTIATE_TEST_SUITE_P(Lanes, WebcamEncoderOracle, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& lanes) {
                           return std::string(lanes.param ? "Vector" : "Scalar");
                         });

}  // namespace
}  // namespace tavrin
