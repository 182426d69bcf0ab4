#include "graphics/rt/texture_build.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Byte -> linear value of an sRGB channel, worked out once.
const std::array<double, 256>& srgb_table() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = srgb_to_linear(i / 255.0);
    return t;
  }();
  return table;
}

// Byte -> byte / 255.
const std::array<double, 256>& unit_table() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = i / 255.0;
    return t;
  }();
  return table;
}

// The linear value where each sRGB byte begins: byte k encodes the values
// from starts[k] up to starts[k + 1], the rounding of the transfer function
// worked out once instead of a power per channel.
const std::array<double, 256>& srgb_starts() {
  static const std::array<double, 256> starts = [] {
    std::array<double, 256> t{};
    t[0] = -1;
    for (int k = 1; k < 256; ++k) t[size_t(k)] = srgb_to_linear((k - 0.5) / 255.0);
    return t;
  }();
  return starts;
}

uint8_t to_byte(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return uint8_t(std::floor(c * 255.0 + 0.5));
}

uint8_t srgb_byte(double c) {
  const std::array<double, 256>& starts = srgb_starts();
  uint32_t k = 0;
  for (uint32_t step = 128; step > 0; step >>= 1)
    if (starts[k + step] <= c) k += step;
  return uint8_t(k);
}

double decode(uint8_t byte, bool to_linear) { return to_linear ? srgb_table()[byte] : unit_table()[byte]; }
uint8_t encode(double c, bool to_linear) { return to_linear ? srgb_byte(c) : to_byte(c); }

// The source texels under [low, high) of one axis with their coverage.
struct axis_span {
  uint32_t first = 0, end = 0;
  double low = 0, high = 0;
  double coverage(uint32_t i) const { return std::min(high, double(i) + 1) - std::max(low, double(i)); }
};

axis_span span_of(uint32_t target, double scale, uint32_t source_size) {
  axis_span s;
  s.low = std::min(double(target) * scale, double(source_size));
  s.high = std::min(double(target + 1) * scale, double(source_size));
  s.first = uint32_t(std::floor(s.low));
  s.end = uint32_t(std::ceil(s.high));
  return s;
}

}  // namespace

double srgb_to_linear(double c) { return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double linear_to_srgb(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

uint32_t full_mip_count(uint32_t width, uint32_t height) {
  uint32_t largest = std::max(width, height), count = 1;
  while (largest > 1) {
    largest >>= 1;
    ++count;
  }
  return count;
}

std::vector<mip_level> mip_levels(uint32_t width, uint32_t height, uint32_t count) {
  if (count == 0 || count > max_mip_levels) program_error("a mip chain of more than 16 levels");
  std::vector<mip_level> levels(count);
  size_t offset = 0;
  for (mip_level& level : levels) {
    level = {width, height, offset};
    offset += size_t(width) * height * 4;
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return levels;
}

size_t mip_chain_bytes(const std::vector<mip_level>& levels) {
  const mip_level& last = levels.back();
  return last.offset + size_t(last.width) * last.height * 4;
}

// An opaque texel keeps its colour: decoding and encoding give every byte back.
void convert_texture_pixels(uint8_t* pixels, uint32_t width, uint32_t height, bool to_linear) {
  size_t count = size_t(width) * height;
  for (size_t p = 0; p < count; ++p) {
    uint8_t* texel = pixels + p * 4;
    if (texel[3] == 255) continue;
    double alpha = unit_table()[texel[3]];
    for (int c = 0; c < 3; ++c) texel[c] = encode(decode(texel[c], to_linear) * alpha, to_linear);
  }
}

void reduce_mip_level(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* target,
                      uint32_t target_width, uint32_t target_height, bool to_linear) {
  double scale_x = double(source_width) / target_width, scale_y = double(source_height) / target_height;
  std::vector<axis_span> column_spans(target_width);
  for (uint32_t x = 0; x < target_width; ++x) column_spans[x] = span_of(x, scale_x, source_width);
  const std::array<double, 256>& colour = to_linear ? srgb_table() : unit_table();
  const std::array<double, 256>& unit = unit_table();
  for (uint32_t y = 0; y < target_height; ++y) {
    axis_span rows = span_of(y, scale_y, source_height);
    for (uint32_t x = 0; x < target_width; ++x) {
      const axis_span& columns = column_spans[x];
      double sum[4] = {0, 0, 0, 0}, total = 0;
      for (uint32_t j = rows.first; j < rows.end; ++j) {
        const uint8_t* row = source + size_t(j) * source_width * 4;
        double row_weight = rows.coverage(j);
        for (uint32_t i = columns.first; i < columns.end; ++i) {
          double weight = columns.coverage(i) * row_weight;
          const uint8_t* texel = row + size_t(i) * 4;
          for (int c = 0; c < 3; ++c) sum[c] += colour[texel[c]] * weight;
          sum[3] += unit[texel[3]] * weight;
          total += weight;
        }
      }
      uint8_t* out = target + (size_t(y) * target_width + x) * 4;
      for (int c = 0; c < 3; ++c) out[c] = encode(sum[c] / total, to_linear);
      out[3] = to_byte(sum[3] / total);
    }
  }
}

void generate_mip_chain(uint8_t* chain, const std::vector<mip_level>& levels, bool to_linear) {
  for (size_t i = 1; i < levels.size(); ++i) {
    const mip_level& above = levels[i - 1];
    const mip_level& level = levels[i];
    reduce_mip_level(chain + above.offset, above.width, above.height, chain + level.offset, level.width,
                     level.height, to_linear);
  }
}

}  // namespace tavrin
