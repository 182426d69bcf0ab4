#include "webcam/capture/camera_scaling.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "images/resample.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/yuv_colour.h"

namespace tavrin {

namespace {

constexpr uint32_t samples_per_pixel = 8;  // across and down, as the supersampling

// Along one axis, the source pixels each destination pixel's samples fall
// on: from first[x], count[x * span + j] samples on first[x] + j.
struct sample_counts {
  uint32_t span = 0;
  std::vector<uint32_t> first;
  std::vector<uint16_t> count;
};

sample_counts sample_counts_of(uint32_t source, uint32_t destination) {
  std::vector<uint32_t> table = sample_table(source, destination, samples_per_pixel);
  sample_counts counts;
  counts.first.resize(destination);
  for (uint32_t x = 0; x < destination; ++x) {
    const uint32_t* samples = &table[size_t(x) * samples_per_pixel];
    counts.first[x] = samples[0];
    counts.span = std::max(counts.span, samples[samples_per_pixel - 1] - samples[0] + 1);
  }
  counts.count.assign(size_t(destination) * counts.span, 0);
  for (uint32_t x = 0; x < destination; ++x)
    for (uint32_t k = 0; k < samples_per_pixel; ++k)
      ++counts.count[size_t(x) * counts.span + table[size_t(x) * samples_per_pixel + k] - counts.first[x]];
  return counts;
}

// One camera row as three planes of bytes: red, green, blue.
struct row_planes {
  uint32_t length = 0;  // bytes per plane, room for the widest read
  std::vector<uint8_t> bytes;
  uint8_t* red() { return bytes.data(); }
  uint8_t* green() { return bytes.data() + length; }
  uint8_t* blue() { return bytes.data() + 2 * size_t(length); }
};

// Byte k (in memory order) of a 32-bit word loaded from memory.
constexpr uint32_t byte_shift(uint32_t k) { return std::endian::native == std::endian::little ? 8 * k : 24 - 8 * k; }

uint8_t byte_of(uint32_t word, uint32_t k) { return uint8_t(word >> byte_shift(k)); }

// Pairs read as whole 32-bit words (Y0 U Y1 V) keep the loop in wide lanes.
void yuyv_row_to_planes(const uint8_t* source, uint32_t width, row_planes& planes) {
  uint8_t *red = planes.red(), *green = planes.green(), *blue = planes.blue();
  uint32_t pairs = (width + 1) / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t pair;
    std::memcpy(&pair, source + 4 * size_t(i), 4);
    yuv_chroma chroma = yuv_chroma_of(byte_of(pair, 1), byte_of(pair, 3));
    yuv_to_rgb(byte_of(pair, 0), chroma, red[2 * i], green[2 * i], blue[2 * i]);
    yuv_to_rgb(byte_of(pair, 2), chroma, red[2 * i + 1], green[2 * i + 1], blue[2 * i + 1]);
  }
}

// A YUYV row halved across: each pair's two pixels converted and summed,
// 4 samples each, without the planes in between.
void yuyv_row_to_pair_sums(const uint8_t* source, uint32_t pairs, uint16_t* sums) {
  uint16_t *red = sums, *green = sums + pairs, *blue = sums + 2 * size_t(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t pair;
    std::memcpy(&pair, source + 4 * size_t(i), 4);
    yuv_chroma chroma = yuv_chroma_of(byte_of(pair, 1), byte_of(pair, 3));
    uint8_t red0, green0, blue0, red1, green1, blue1;
    yuv_to_rgb(byte_of(pair, 0), chroma, red0, green0, blue0);
    yuv_to_rgb(byte_of(pair, 2), chroma, red1, green1, blue1);
    red[i] = uint16_t((red0 + red1) * (samples_per_pixel / 2));
    green[i] = uint16_t((green0 + green1) * (samples_per_pixel / 2));
    blue[i] = uint16_t((blue0 + blue1) * (samples_per_pixel / 2));
  }
}

// Packed pixels of `step` bytes with red at `red_at` and blue at 2 - red_at.
template <uint32_t step>
void packed_row_to_planes(const uint8_t* source, uint32_t width, uint32_t red_at, row_planes& planes) {
  uint8_t *red = planes.red(), *green = planes.green(), *blue = planes.blue();
  uint32_t blue_at = 2 - red_at;
  for (uint32_t x = 0; x < width; ++x) {
    red[x] = source[step * x + red_at];
    green[x] = source[step * x + 1];
    blue[x] = source[step * x + blue_at];
  }
}

void camera_row_to_planes(const camera_stream_format& format, const uint8_t* source, row_planes& planes) {
  switch (format.pixels) {
    case camera_pixels::yuyv: yuyv_row_to_planes(source, format.width, planes); break;
    case camera_pixels::rgb24: packed_row_to_planes<3>(source, format.width, 0, planes); break;
    case camera_pixels::bgr24: packed_row_to_planes<3>(source, format.width, 2, planes); break;
    case camera_pixels::bgrx: packed_row_to_planes<4>(source, format.width, 2, planes); break;
    default: break;
  }
}

// Sums of one plane's samples for each destination column: at most
// 8 x 255, so 16 bits hold them.
void sum_columns(const uint8_t* plane, const sample_counts& columns, uint16_t* sums, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pixels = plane + columns.first[x];
    const uint16_t* count = &columns.count[size_t(x) * columns.span];
    uint32_t sum = 0;
    for (uint32_t j = 0; j < columns.span; ++j) sum += uint32_t(count[j]) * pixels[j];
    sums[x] = uint16_t(sum);
  }
}

// The same when the source is exactly `factor` times as wide: every column
// holds 8 / factor samples.
template <uint32_t factor>
void sum_columns_by(const uint8_t* plane, uint16_t* sums, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    uint16_t sum = 0;
    for (uint32_t j = 0; j < factor; ++j) sum = uint16_t(sum + plane[factor * x + j]);
    sums[x] = uint16_t(sum * (samples_per_pixel / factor));
  }
}

// Halving: the two bytes of each 16-bit word added (their order does not
// matter), which keeps the loop in whole 16-bit lanes.
template <>
void sum_columns_by<2>(const uint8_t* plane, uint16_t* sums, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    uint16_t pair;
    std::memcpy(&pair, plane + 2 * size_t(x), 2);
    sums[x] = uint16_t(((pair & 0xFF) + (pair >> 8)) * (samples_per_pixel / 2));
  }
}

// The exact factor of source / destination when it is 1, 2, 4 or 8, else 0.
uint32_t whole_factor(uint32_t source, uint32_t destination) {
  for (uint32_t factor : {1u, 2u, 4u, 8u})
    if (source == destination * factor) return factor;
  return 0;
}

void sum_plane_columns(const uint8_t* plane, const sample_counts& columns, uint32_t factor, uint16_t* sums,
                       uint32_t width) {
  switch (factor) {
    case 1: sum_columns_by<1>(plane, sums, width); break;
    case 2: sum_columns_by<2>(plane, sums, width); break;
    case 4: sum_columns_by<4>(plane, sums, width); break;
    case 8: sum_columns_by<8>(plane, sums, width); break;
    default: sum_columns(plane, columns, sums, width); break;
  }
}

// The frame's rows, each converted and summed across once, kept while the
// next destination row may still need it.
class column_sums {
 public:
  column_sums(const camera_stream_format& format, const uint8_t* data, uint32_t width)
      : format_(format), data_(data), width_(width), columns_(sample_counts_of(format.width, width)),
        factor_(whole_factor(format.width, width)) {
    // Room for two pixels of an odd YUYV row and for the span read past the
    // last column (with counts of 0).
    planes_.length = format.width + 1 + columns_.span;
    planes_.bytes.assign(size_t(planes_.length) * 3, 0);
    sums_.resize(size_t(width) * 3);
  }

  const uint16_t* of_row(uint32_t row) {
    if (row == row_) return sums_.data();
    row_ = row;
    const uint8_t* source = data_ + size_t(format_.stride) * row;
    if (format_.pixels == camera_pixels::yuyv && factor_ == 2) {
      yuyv_row_to_pair_sums(source, width_, sums_.data());
      return sums_.data();
    }
    camera_row_to_planes(format_, source, planes_);
    sum_plane_columns(planes_.red(), columns_, factor_, sums_.data(), width_);
    sum_plane_columns(planes_.green(), columns_, factor_, sums_.data() + width_, width_);
    sum_plane_columns(planes_.blue(), columns_, factor_, sums_.data() + 2 * size_t(width_), width_);
    return sums_.data();
  }

 private:
  const camera_stream_format& format_;
  const uint8_t* data_;
  uint32_t width_;
  sample_counts columns_;
  uint32_t factor_;
  row_planes planes_;
  std::vector<uint16_t> sums_;
  uint32_t row_ = std::numeric_limits<uint32_t>::max();
};

// totals += count x sums; 64 x 255 at most, so 16 bits hold them.
void add_row(const uint16_t* sums, uint16_t count, uint16_t* totals, size_t length) {
  for (size_t i = 0; i < length; ++i) totals[i] = uint16_t(totals[i] + count * sums[i]);
}

// Totals of 64 samples to one row of opaque RGBA pixels, each pixel
// stored as one 32-bit word.
void write_row(const uint16_t* totals, uint32_t width, uint8_t* pixels) {
  const uint16_t *red = totals, *green = totals + width, *blue = totals + 2 * size_t(width);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t pixel = uint32_t(red[x] >> 6) << byte_shift(0) | uint32_t(green[x] >> 6) << byte_shift(1) |
                     uint32_t(blue[x] >> 6) << byte_shift(2) | uint32_t(255) << byte_shift(3);
    std::memcpy(pixels + 4 * size_t(x), &pixel, 4);
  }
}

}  // namespace

bool camera_frame_scales(camera_pixels pixels) {
  return pixels == camera_pixels::yuyv || pixels == camera_pixels::rgb24 || pixels == camera_pixels::bgr24 ||
         pixels == camera_pixels::bgrx;
}

bool scale_camera_frame(const camera_stream_format& format, const uint8_t* data, size_t bytes, uint32_t width,
                        uint32_t height, rgba_image& out) {
  if (!camera_frame_scales(format.pixels) || data == nullptr || width == 0 || height == 0 ||
      width > camera_side_limit || height > camera_side_limit || !camera_rows_fit(format, bytes))
    return false;
  std::vector<uint32_t> rows = sample_table(format.height, height, samples_per_pixel);
  column_sums source(format, data, width);
  std::vector<uint16_t> totals(size_t(width) * 3);
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(totals.begin(), totals.end(), uint16_t(0));
    const uint32_t* samples = &rows[size_t(y) * samples_per_pixel];
    for (uint32_t k = 0; k < samples_per_pixel;) {
      uint32_t row = samples[k];
      uint16_t count = 0;
      for (; k < samples_per_pixel && samples[k] == row; ++k) ++count;
      add_row(source.of_row(row), count, totals.data(), totals.size());
    }
    write_row(totals.data(), width, &out.pixels[size_t(y) * width * 4]);
  }
  return true;
}

}  // namespace tavrin
