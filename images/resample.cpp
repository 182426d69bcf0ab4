/*
 * Scales a rectangle of one RGBA picture into a rectangle of another, and builds on that to fit
 * whole pictures to a given size. After checking both rectangles, resampling picks a plain copy,
 * point sampling or an 8 x 8 average, the last optionally done in linear light through a shared
 * pair of gamma tables. The fitting functions make a new picture, place the scaled rectangle in it
 * and hand it over only on success.
 */
#include "images/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrin {

namespace {

std::unique_ptr<gamma_tables> make_gamma_tables() {
  auto tables = std::make_unique<gamma_tables>();
  // The 0.7 offsets two truncations: 1 maps to linear 1 and back to 1, while without it 1 would
  // give 0.33, stored as 0, and come back black. Entry 255 is set apart because 255.7 / 255
  // exceeds 1 and the result would not fit 16 bits.
  for (int i = 0; i < 255; ++i) tables->linear[i] = uint16_t(std::pow((i + 0.7) / 255.0, 2.2) * 65536.0);
  tables->linear[255] = 65535;
  for (int j = 0; j < 65535; ++j) tables->inverse[j] = uint8_t(std::pow(j / 65536.0, 1.0 / 2.2) * 255.0);
  // The formula gives just under 255 here and would truncate to 254, darkening white.
  tables->inverse[65535] = 255;
  return tables;
}

// The size tests must come before the subtractions, which would otherwise wrap below zero;
// subtracting also avoids a sum of x and width that could overflow.
bool rect_inside(const image_rect& r, const rgba_image& image) {
  return r.width > 0 && r.height > 0 && r.width <= image.width && r.height <= image.height &&
         r.x <= image.width - r.width && r.y <= image.height - r.height;
}

const uint8_t* pixel_at(const rgba_image& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t(y) * image.width + x) * 4;
}
uint8_t* pixel_at(rgba_image& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t(y) * image.width + x) * 4;
}

void copy_rows(const rgba_image& source, const image_rect& s, rgba_image& destination, const image_rect& d) {
  if (s.width == source.width && d.width == destination.width && s.x == 0 && d.x == 0) {
    std::memcpy(pixel_at(destination, 0, d.y), pixel_at(source, 0, s.y), size_t(s.width) * 4 * s.height);
    return;
  }
  for (uint32_t y = 0; y < s.height; ++y)
    std::memcpy(pixel_at(destination, d.x, d.y + y), pixel_at(source, s.x, s.y + y), size_t(s.width) * 4);
}

void sample_nearest(const rgba_image& source, const image_rect& s, rgba_image& destination, const image_rect& d) {
  // For these exact factors sample_table would yield k * x too, so the shortcut picks the same
  // pixels without building tables.
  for (uint32_t k : {2u, 4u, 8u, 16u}) {
    if (s.width != d.width * k || s.height != d.height * k) continue;
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x)
        std::memcpy(pixel_at(destination, d.x + x, d.y + y), pixel_at(source, s.x + k * x, s.y + k * y), 4);
    return;
  }
  std::vector<uint32_t> columns = sample_table(s.width, d.width, 1);
  std::vector<uint32_t> rows = sample_table(s.height, d.height, 1);
  for (uint32_t y = 0; y < d.height; ++y)
    for (uint32_t x = 0; x < d.width; ++x)
      std::memcpy(pixel_at(destination, d.x + x, d.y + y), pixel_at(source, s.x + columns[x], s.y + rows[y]), 4);
}

// Each destination pixel averages 8 x 8 point samples of the source. The
// sum splits by axis: the 8 samples across (and the 8 down) fall on a few
// source columns (rows), each taken some number of times, so a source row is
// summed across once per destination pixel and the row sums are then summed
// down with their counts. Integer sums, so the result is the same to the byte
// as adding the 64 samples one by one.

// The sample positions of one axis grouped per destination pixel: runs of one
// source position and how many of the pixel's 8 samples fall on it.
struct sample_runs {
  std::vector<uint32_t> position;
  std::vector<uint32_t> count;
  std::vector<uint32_t> first;  // pixel i's runs are first[i] .. first[i + 1] - 1
};

sample_runs group_samples(uint32_t source, uint32_t destination) {
  const std::vector<uint32_t> samples = sample_table(source, destination, 8);
  sample_runs runs;
  runs.first.reserve(size_t(destination) + 1);
  for (uint32_t i = 0; i < destination; ++i) {
    runs.first.push_back(uint32_t(runs.position.size()));
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t at = samples[8 * size_t(i) + k];
      // Positions never decrease, so equal ones are adjacent. The test on k starts a fresh run for
      // each pixel, even where the previous pixel ended on the same position. For 3 source pixels
      // to 2, the first pixel gets position 0 six times and 1 twice, the second gets 1 three times
      // and 2 five times.
      if (k > 0 && runs.position.back() == at) {
        ++runs.count.back();
      } else {
        runs.position.push_back(at);
        runs.count.push_back(1);
      }
    }
  }
  runs.first.push_back(uint32_t(runs.position.size()));
  return runs;
}

// The 8 samples across of every destination pixel in one source row, four
// sums per pixel (R, G, B through the linear table when there is one).
void sum_row_across(const uint8_t* source_row, const sample_runs& columns, const gamma_tables* tables,
                    uint32_t* sums) {
  const size_t width = columns.first.size() - 1;
  for (size_t x = 0; x < width; ++x) {
    uint32_t r = 0, g = 0, b = 0, a = 0;
    for (uint32_t run = columns.first[x]; run < columns.first[x + 1]; ++run) {
      const uint8_t* p = source_row + size_t(columns.position[run]) * 4;
      const uint32_t n = columns.count[run];
      if (tables) {
        r += n * tables->linear[p[0]];
        g += n * tables->linear[p[1]];
        b += n * tables->linear[p[2]];
      } else {
        r += n * p[0];
        g += n * p[1];
        b += n * p[2];
      }
      a += n * p[3];
    }
    sums[4 * x] = r;
    sums[4 * x + 1] = g;
    sums[4 * x + 2] = b;
    sums[4 * x + 3] = a;
  }
}

// Row sums of the last two source rows summed across: consecutive
// destination rows share the row between them.
class row_sum_cache {
 public:
  row_sum_cache(const rgba_image& source, const image_rect& s, const sample_runs& columns,
                const gamma_tables* tables)
      : source_(source), s_(s), columns_(columns), tables_(tables) {
    const size_t width = columns.first.size() - 1;
    for (std::vector<uint32_t>& slot : slots_) slot.resize(width * 4);
  }

  // A miss overwrites the slot filled longer ago, so a returned pointer holds good until the
  // second miss after it; the sums must be used before then.
  const uint32_t* sums_of(uint32_t row) {
    for (int i = 0; i < 2; ++i)
      if (rows_[i] == int64_t(row)) return slots_[i].data();
    const int slot = next_;
    next_ = 1 - next_;
    rows_[slot] = row;
    sum_row_across(pixel_at(source_, s_.x, s_.y + row), columns_, tables_, slots_[slot].data());
    return slots_[slot].data();
  }

 private:
  const rgba_image& source_;
  const image_rect& s_;
  const sample_runs& columns_;
  const gamma_tables* tables_;
  std::vector<uint32_t> slots_[2];
  // In 64 bits, -1 cannot equal a uint32_t row, so an empty slot never matches.
  int64_t rows_[2] = {-1, -1};
  int next_ = 0;
};

void sample_smooth(const rgba_image& source, const image_rect& s, rgba_image& destination, const image_rect& d,
                   bool gamma) {
  const sample_runs columns = group_samples(s.width, d.width);
  const sample_runs rows = group_samples(s.height, d.height);
  const gamma_tables* tables = gamma ? &build_gamma_tables() : nullptr;
  row_sum_cache cache(source, s, columns, tables);
  std::vector<uint32_t> total(size_t(d.width) * 4);
  for (uint32_t y = 0; y < d.height; ++y) {
    std::fill(total.begin(), total.end(), 0u);
    for (uint32_t run = rows.first[y]; run < rows.first[y + 1]; ++run) {
      const uint32_t* sums = cache.sums_of(rows.position[run]);
      const uint32_t n = rows.count[run];
      for (size_t i = 0; i < total.size(); ++i) total[i] += n * sums[i];
    }
    uint8_t* out = pixel_at(destination, d.x, d.y + y);
    for (size_t i = 0; i < total.size(); i += 4) {
      // The counts across and down multiply to 64 samples, so shifting by 6 averages them and
      // drops the fraction: 16 samples of 255 and 48 of 0 give 4080 >> 6 = 63. With tables the
      // total peaks at 64 * 65535, which fits 32 bits and shifts to 65535, the last inverse index.
      for (size_t c = 0; c < 3; ++c)
        out[i + c] = tables ? tables->inverse[total[i + c] >> 6] : uint8_t(total[i + c] >> 6);
      out[i + 3] = uint8_t(total[i + 3] >> 6);
    }
  }
}

void fill_picture(rgba_image& image, uint32_t fill) {
  // The lowest byte of fill is red and the highest alpha, so 0xFF0000FF is opaque red.
  uint8_t pixel[4] = {uint8_t(fill), uint8_t(fill >> 8), uint8_t(fill >> 16), uint8_t(fill >> 24)};
  for (size_t offset = 0; offset < image.pixels.size(); offset += 4) std::memcpy(&image.pixels[offset], pixel, 4);
}

}  // namespace

// Entry i is i * source / (destination * per_pixel) rounded down, found by carrying a remainder: 5
// pixels to 3 gives 0, 1, 3. For a nonzero source the entries stay below it, so they can serve as
// offsets into the rectangle. Destination 0 yields an empty table, and the inner loop never runs
// with steps at 0.
std::vector<uint32_t> sample_table(uint32_t source, uint32_t destination, uint32_t per_pixel) {
  uint64_t steps = uint64_t(destination) * per_pixel;
  std::vector<uint32_t> table(static_cast<size_t>(steps));
  uint32_t whole = 0;
  uint64_t remainder = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = whole;
    remainder += source;
    while (remainder >= steps) {
      remainder -= steps;
      ++whole;
    }
  }
  return table;
}

const gamma_tables& build_gamma_tables() {
  static const std::unique_ptr<gamma_tables> tables = make_gamma_tables();
  return *tables;
}

// Returns -1 before touching the destination if either rectangle is empty or sticks out. Equal
// sizes are copied whatever the flags say, and gamma matters only with smooth set.
int32_t resample_image(const rgba_image& source, const image_rect& source_rect, rgba_image& destination,
                       const image_rect& destination_rect, bool gamma, bool smooth) {
  if (!rect_inside(source_rect, source) || !rect_inside(destination_rect, destination)) return -1;
  if (source_rect.width == destination_rect.width && source_rect.height == destination_rect.height)
    copy_rows(source, source_rect, destination, destination_rect);
  else if (!smooth)
    sample_nearest(source, source_rect, destination, destination_rect);
  else
    sample_smooth(source, source_rect, destination, destination_rect, gamma);
  return 0;
}

// Applies the smaller of the two scales to both axes and centres the result: 400 x 200 into 100 x
// 100 has scales 0.25 and 0.5, so the height becomes 50 and y moves down by 25. Pass an out
// distinct from destination_rect, whose size is read again after out has changed.
int32_t fit_rect(const image_rect& source_rect, const image_rect& destination_rect, image_rect& out) {
  if (source_rect.width == 0 || source_rect.height == 0 || destination_rect.width == 0 ||
      destination_rect.height == 0)
    return -1;
  double sx = double(destination_rect.width) / source_rect.width;
  double sy = double(destination_rect.height) / source_rect.height;
  out = destination_rect;
  if (sy > sx) {
    uint32_t height = uint32_t(destination_rect.height * sx / sy);
    // A very flat source can truncate to 0 rows, which rect_inside would refuse: 1000 x 1 into 100
    // x 100 gives 0.1.
    out.height = height < 1 ? 1 : height;
    out.y = destination_rect.y + (destination_rect.height - out.height) / 2;
  } else if (sx > sy) {
    uint32_t width = uint32_t(destination_rect.width * sy / sx);
    out.width = width < 1 ? 1 : width;
    out.x = destination_rect.x + (destination_rect.width - out.width) / 2;
  }
  return 0;
}

int32_t shrink_image_to_fit(const rgba_image& source, uint32_t width, uint32_t height, uint32_t fill,
                            bool keep_aspect, rgba_image& out, bool gamma, bool smooth) {
  // Cleared first, so a failure leaves out empty; source must therefore be a different object.
  out = rgba_image{};
  uint64_t bytes = uint64_t(width) * 4 * height;
  if (width == 0 || height == 0 || bytes >= image_pixel_bytes_limit) return -1;
  image_rect whole_source{0, 0, source.width, source.height};
  image_rect target{0, 0, width, height};
  if (keep_aspect && fit_rect(whole_source, image_rect{0, 0, width, height}, target) < 0) return -1;
  rgba_image made;
  made.width = width;
  made.height = height;
  made.pixels.assign(size_t(bytes), 0);
  if (target.width != width || target.height != height) fill_picture(made, fill);
  if (resample_image(source, whole_source, made, target, gamma, smooth) < 0) return -1;
  out = std::move(made);
  return 0;
}

// Scales into a separate picture and replaces the original only on success, so a refused size
// leaves image unchanged.
int32_t resample_image_for_window(rgba_image& image, uint32_t width, uint32_t height, uint32_t fill,
                                  bool keep_aspect, bool gamma, bool smooth) {
  rgba_image made;
  int32_t rc = shrink_image_to_fit(image, width, height, fill, keep_aspect, made, gamma, smooth);
  if (rc == 0) image = std::move(made);
  return rc;
}

int32_t clone_rgba_image(const rgba_image& source, rgba_image& out) {
  out = source;
  return 0;
}

}  // namespace tavrin
