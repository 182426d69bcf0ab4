/*
 * Builds rotated and cropped pictures by walking the result and looking up where its pixels come
 * from in the source, so no result pixel is missed or written twice. Quarter turns and crops copy
 * pixels; rotate_any samples and averages for the other angles. make_picture clears `out` before
 * the source is read, so `out` must not be the source picture itself.
 */
#include "images/picture_transform.h"

#include <cmath>
#include <cstring>

#include "images/resample.h"

namespace tavrin {

namespace {

constexpr int64_t fixed_one = 32768;  // 17.15 fixed point
constexpr double rotation_pi = 3.1415927;

bool make_picture(rgba_image& out, uint64_t width, uint64_t height) {
  out = rgba_image{};
  if (width * height * 4 >= image_pixel_bytes_limit) return false;
  out.width = uint32_t(width);
  out.height = uint32_t(height);
  out.pixels.assign(size_t(width * height * 4), 0);
  return true;
}

const uint8_t* pixel_at(const rgba_image& image, uint64_t x, uint64_t y) {
  return image.pixels.data() + (y * image.width + x) * 4;
}

// Result pixel (x, y) comes from source pixel source_of(x, y).
template <typename Source>
void copy_turned(const rgba_image& source, rgba_image& out, Source source_of) {
  uint8_t* to = out.pixels.data();
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x, to += 4) {
      auto [sx, sy] = source_of(x, y);
      std::memcpy(to, pixel_at(source, sx, sy), 4);
    }
}

struct sample_sum {
  uint32_t channel[4] = {0, 0, 0, 0};
};

// Alpha is summed as stored even when the colours go through the gamma table.
void add_sample(sample_sum& sum, const uint8_t* rgba, const gamma_tables* gamma) {
  for (int c = 0; c < 3; ++c) sum.channel[c] += gamma ? gamma->linear[rgba[c]] : rgba[c];
  sum.channel[3] += rgba[3];
}

void rotate_any(const rgba_image& source, int32_t degrees, uint32_t background, rgba_image& out,
                const gamma_tables* gamma) {
  // The angle is negated because the mapping runs from result to source. For 90 degrees it would
  // give u = y and v = -x around the centre, in line with the exact quarter turn in rotate_image.
  double theta = -double(degrees) * rotation_pi / 180;
  // Truncated to steps of 1/32768: 30 degrees gives s = -16384 and c = 28377.
  const int64_t s = int64_t(std::sin(theta) * fixed_one), c = int64_t(std::cos(theta) * fixed_one);
  const int64_t out_w = out.width, out_h = out.height;
  const int64_t centre_u = int64_t(source.width / 2) * fixed_one, centre_v = int64_t(source.height / 2) * fixed_one;
  const int64_t limit_u = int64_t(source.width) * fixed_one, limit_v = int64_t(source.height) * fixed_one;
  const uint8_t back[4] = {uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16),
                           uint8_t(background >> 24)};
  uint8_t* to = out.pixels.data();
  // Coordinates run around the centre: 5 rows go from -2 to 2, 4 rows from -2 to 1.
  for (int64_t y = -(out_h / 2); y < out_h - out_h / 2; ++y)
    for (int64_t x = -(out_w / 2); x < out_w - out_w / 2; ++x, to += 4) {
      sample_sum sum;
      // The four samples are the corners of the result pixel, each turned into source coordinates.
      const int64_t corners[4][2] = {{x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}};
      for (const auto& corner : corners) {
        int64_t u = corner[0] * c - corner[1] * s + centre_u;
        int64_t v = corner[0] * s + corner[1] * c + centre_v;
        // Judged for each sample, so a pixel on the edge blends source and background.
        bool inside = u >= 0 && v >= 0 && u < limit_u && v < limit_v;
        add_sample(sum, inside ? pixel_at(source, uint64_t(u >> 15), uint64_t(v >> 15)) : back, gamma);
      }
      for (int ch = 0; ch < 3; ++ch) to[ch] = gamma ? gamma->inverse[sum.channel[ch] >> 2] : uint8_t(sum.channel[ch] >> 2);
      to[3] = uint8_t(sum.channel[3] >> 2);
    }
}

}  // namespace

int32_t rotate_image(const rgba_image& source, int32_t degrees, uint32_t background, rgba_image& out, bool gamma) {
  const uint32_t w = source.width, h = source.height;
  switch (degrees) {
    // Only the exact values listed here are copied; -90 or 450 goes through the resampling below.
    case 0:
    case 360: return clone_rgba_image(source, out);
    case 90:
      if (!make_picture(out, h, w)) return -1;
      copy_turned(source, out, [&](uint32_t x, uint32_t y) { return std::pair<uint32_t, uint32_t>{y, h - 1 - x}; });
      return 0;
    case 180:
      if (!make_picture(out, w, h)) return -1;
      copy_turned(source, out, [&](uint32_t x, uint32_t y) { return std::pair<uint32_t, uint32_t>{w - 1 - x, h - 1 - y}; });
      return 0;
    case 270:
      if (!make_picture(out, h, w)) return -1;
      copy_turned(source, out, [&](uint32_t x, uint32_t y) { return std::pair<uint32_t, uint32_t>{w - 1 - y, x}; });
      return 0;
    default: break;
  }
  double theta = -double(degrees) * rotation_pi / 180;
  double sine = std::fabs(std::sin(theta)), cosine = std::fabs(std::cos(theta));
  // The box around the turned source, rounded down: 100 x 50 at 30 degrees gives 111 x 93.
  uint64_t result_w = uint64_t(double(w) * cosine + double(h) * sine);
  uint64_t result_h = uint64_t(double(w) * sine + double(h) * cosine);
  if (!make_picture(out, result_w, result_h)) return -1;
  // A source without pixels leaves the result zero-filled.
  if (w == 0 || h == 0) return 0;
  rotate_any(source, degrees, background, out, gamma ? &build_gamma_tables() : nullptr);
  return 0;
}

int32_t crop_image(const rgba_image& source, const crop_rect& rect, rgba_image& out) {
  out = rgba_image{};
  // The sums are 64-bit because x + width can pass the int32_t range.
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
      int64_t(rect.x) + rect.width > int64_t(source.width) || int64_t(rect.y) + rect.height > int64_t(source.height))
    return -1;
  if (!make_picture(out, uint32_t(rect.width), uint32_t(rect.height))) return -1;
  const size_t row_bytes = size_t(rect.width) * 4;
  for (int32_t y = 0; y < rect.height; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * row_bytes, pixel_at(source, uint64_t(rect.x), uint64_t(rect.y + y)),
                row_bytes);
  return 0;
}

}  // namespace tavrin
