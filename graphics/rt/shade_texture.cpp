/*
 * Filters texels straight from the mapped levels of a resource_source. The anisotropic filter
 * averages several trilinear samples, each trilinear sample mixes up to two bilinear ones, and
 * each bilinear one blends four wrapped texels. Levels come from the length of uv gradients in
 * texels. The only shared state is the decoding table, built on first use and read-only
 * afterwards.
 */
#include "graphics/rt/shade_texture.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// The sRGB decoding of every 8-bit step, built once.
struct srgb_table {
  float linear[256];
  srgb_table() {
    for (int i = 0; i < 256; ++i) linear[i] = float(srgb_to_linear(i / 255.0));
  }
};
const srgb_table& decode_table() {
  // A function-local static is initialised exactly once, even when several threads arrive
  // together.
  static const srgb_table table;
  return table;
}

int wrap(int i, uint32_t size) {
  int s = int(size);
  // The remainder keeps the sign of i, so -1 in a width of 4 gives -1 and is lifted to 3.
  int r = i % s;
  return r < 0 ? r + s : r;
}

f4 texel(const resource_source& t, const uint8_t* level, uint32_t width, int x, int y) {
  const uint8_t* p = level + (size_t(y) * width + size_t(x)) * 4;
  f4 c;
  // Only the three colour channels are decoded; alpha is linear already.
  if (t.srgb) {
    const float* lin = decode_table().linear;
    c = {lin[p[0]], lin[p[1]], lin[p[2]], p[3] / 255.0f};
  } else {
    c = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
  return c;
}

f4 mix(f4 a, f4 b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// A coordinate far outside any texture is brought back near 0 first, so the
// texel numbers stay in range of an int.
float reduce(float c) { return std::isfinite(c) ? c - std::floor(c) : 0.0f; }

f4 sample_bilinear(const resource_source& t, uint32_t level, float u, float v) {
  const mip_level& l = t.level[level];
  const uint8_t* base = t.bytes + l.offset;
  // The half step puts texel centres on whole numbers: u = 0.5 in a width of 4 gives 1.5, an even
  // blend of texels 1 and 2. u = 0 gives -0.5, which blends texel 3 with texel 0 across the edge.
  float x = reduce(u) * float(l.width) - 0.5f, y = reduce(v) * float(l.height) - 0.5f;
  float fx = std::floor(x), fy = std::floor(y);
  int x0 = wrap(int(fx), l.width), y0 = wrap(int(fy), l.height);
  int x1 = wrap(int(fx) + 1, l.width), y1 = wrap(int(fy) + 1, l.height);
  float tx = x - fx, ty = y - fy;
  f4 top = mix(texel(t, base, l.width, x0, y0), texel(t, base, l.width, x1, y0), tx);
  f4 bottom = mix(texel(t, base, l.width, x0, y1), texel(t, base, l.width, x1, y1), tx);
  return mix(top, bottom, ty);
}

float gradient_length(const resource_source& t, const float g[2]) {
  return std::hypot(g[0] * float(t.width), g[1] * float(t.height));
}

}  // namespace

float footprint_lod(const resource_source& texture, const float da[2], const float db[2]) {
  // A gradient of 4 texels gives level 2. A zero gradient gives minus infinity, which
  // sample_trilinear clamps to 0.
  return std::log2(std::max(gradient_length(texture, da), gradient_length(texture, db)));
}

f4 sample_trilinear(const resource_source& t, float u, float v, float lod) {
  float top = float(t.levels - 1);
  if (!(lod > 0)) lod = 0;  // also a NaN
  // Clamping before the conversion keeps the level inside the chain, even for an infinite lod.
  if (lod > top) lod = top;
  uint32_t level = uint32_t(lod);
  float fraction = lod - float(level);
  f4 near = sample_bilinear(t, level, u, v);
  if (fraction <= 0 || level + 1 >= t.levels) return near;
  return mix(near, sample_bilinear(t, level + 1, u, v), fraction);
}

f4 sample_anisotropic(const resource_source& t, float u, float v, const float da[2], const float db[2]) {
  float la = gradient_length(t, da), lb = gradient_length(t, db);
  const float* major = la >= lb ? da : db;
  float major_length = std::max(la, lb), minor_length = std::min(la, lb);
  // A footprint within one texel needs no spreading, and its logarithm of 0 or less selects level
  // 0.
  if (!std::isfinite(major_length) || major_length <= 1) return sample_trilinear(t, u, v, std::log2(major_length));
  // Lengths 8 and 2 give 4 taps at level 1. Lengths 64 and 1 hit the limit: 16 taps, at level 2
  // (64 / 16 = 4) so that they leave no gaps.
  float ratio = minor_length > 0 ? major_length / minor_length : float(max_anisotropic_taps);
  int taps = int(std::ceil(std::min(ratio, float(max_anisotropic_taps))));
  if (taps < 1) taps = 1;
  float lod = std::log2(std::max(minor_length, major_length / float(max_anisotropic_taps)));
  f4 sum;
  for (int i = 0; i < taps; ++i) {
    // Centres the taps on the point: four taps fall at -0.375, -0.125, 0.125 and 0.375 of the
    // longer gradient.
    float s = (float(i) + 0.5f) / float(taps) - 0.5f;
    f4 c = sample_trilinear(t, u + major[0] * s, v + major[1] * s, lod);
    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
  }
  float w = 1.0f / float(taps);
  return {sum.r * w, sum.g * w, sum.b * w, sum.a * w};
}

}  // namespace tavrin
