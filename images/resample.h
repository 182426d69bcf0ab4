// images/resample.h: scaling pictures. resample_image copies a rectangle of
// one picture into a rectangle of another, by nearest-pixel sampling (with
// shortcuts for the exact factors 2, 4, 8 and 16) or by 8 x 8 supersampling,
// optionally averaging colour in linear light through the gamma 2.2 tables.
//
// The gamma tables are made once per process by the first caller that needs
// them and never freed; any thread may call these functions.
#pragma once
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

struct image_rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// linear: 256 entries, trunc(((i + 0.7) / 255)^2.2 * 65536), 65535 for 255.
// inverse: 65536 entries, trunc((j / 65536)^(1 / 2.2) * 255), 255 for 65535.
struct gamma_tables {
  uint16_t linear[256];
  uint8_t inverse[65536];
};

const gamma_tables& build_gamma_tables();

// The source positions of the point samples: per_pixel samples for each of
// `destination` pixels, sample i at floor(i * source / (per_pixel *
// destination)), found with an integer accumulator. The supersampling takes
// 8 per pixel across and 8 down.
std::vector<uint32_t> sample_table(uint32_t source, uint32_t destination, uint32_t per_pixel);

// -1 when a rectangle is empty or not inside its picture; writes only the
// destination rectangle.
int32_t resample_image(const rgba_image& source, const image_rect& source_rect, rgba_image& destination,
                       const image_rect& destination_rect, bool gamma, bool smooth);

// The source fitted into the destination rectangle keeping its aspect, centred.
int32_t fit_rect(const image_rect& source_rect, const image_rect& destination_rect, image_rect& out);

// A new picture of width x height: the source stretched over it, or fitted
// into it (keep_aspect) on `fill` (a pixel R | G << 8 | B << 16 | A << 24).
int32_t shrink_image_to_fit(const rgba_image& source, uint32_t width, uint32_t height, uint32_t fill,
                            bool keep_aspect, rgba_image& out, bool gamma, bool smooth);

// shrink_image_to_fit into `image` itself.
int32_t resample_image_for_window(rgba_image& image, uint32_t width, uint32_t height, uint32_t fill,
                                  bool keep_aspect, bool gamma, bool smooth);

int32_t clone_rgba_image(const rgba_image& source, rgba_image& out);

}  // namespace tavrin
