/*
 * Stores a finished pixel as four colour bytes and one object id, both found by the same
 * row-by-row pixel number.
 */
#include "graphics/rt/shade_output.h"

#include <cmath>

namespace tavrin {

namespace {

// Saturating first keeps the rounded value within a byte; 0.5 becomes 128.
uint8_t to_byte(float c) { return uint8_t(std::lround(saturate(c) * 255.0f)); }

}  // namespace

float encode_srgb(float c) {
  // Negative input takes the linear branch, so pow never sees it.
  float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
  return saturate(encoded);
}

void write_pixel(const shading_inputs& in, uint32_t x, uint32_t y, f3 colour, float alpha, uint32_t object_id) {
  size_t pixel = size_t(y) * in.width + x;
  uint8_t* out = in.colour + pixel * 4;
  if (in.constants.use_hdr) {
    f3 c = colour * in.constants.user_hdr_contrast;
    out[0] = to_byte(c.x);
    out[1] = to_byte(c.y);
    out[2] = to_byte(c.z);
    out[3] = 255;
  } else {
    out[0] = to_byte(encode_srgb(colour.x));
    out[1] = to_byte(encode_srgb(colour.y));
    out[2] = to_byte(encode_srgb(colour.z));
    out[3] = to_byte(alpha);
  }
  in.object_ids[pixel] = object_id;
}

}  // namespace tavrin
