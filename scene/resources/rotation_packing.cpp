/*
 * Packs a rotation by leaving out its largest component and storing the other three in ten bits
 * each, and separately spreads six bytes over seven.
 */
#include "scene/resources/rotation_packing.h"

#include <cmath>

namespace tavrin {

namespace {

// Components in field order x, y, z, w with their index in bits 0-1.
struct indexed_component {
  float value;
  uint32_t index;
};

}  // namespace

uint32_t pack_rotation32_field(bool sign_flip, float component) {
  double magnitude = std::trunc(std::fabs(double(component)) * rotation32_field_scale);
  // At sqrt(1/2) the product is 511.5 and truncates to 511; the cap keeps a component slightly
  // above that from reaching bit 9, the sign. For example 0.5 gives 361, or 873 with the sign.
  uint32_t field = magnitude >= 511.0 ? 511u : uint32_t(magnitude);
  if (field != 0 && sign_flip) field |= 0x200u;
  return field;
}

uint32_t pack_rotation32(const quat& q) {
  const indexed_component in_order[4] = {{q.x, 1}, {q.y, 2}, {q.z, 3}, {q.w, 0}};
  uint32_t largest = 0;
  for (uint32_t i = 1; i < 4; ++i)
    if (std::fabs(in_order[i].value) > std::fabs(in_order[largest].value)) largest = i;
  // q and -q are the same rotation, so storing signs relative to this one lets it be rebuilt as
  // positive.
  const bool left_out_negative = in_order[largest].value < 0;
  uint32_t packed = in_order[largest].index;
  uint32_t shift = 2;
  for (uint32_t i = 0; i < 4; ++i) {
    if (i == largest) continue;
    const bool flip = (in_order[i].value < 0) != left_out_negative;
    packed |= pack_rotation32_field(flip, in_order[i].value) << shift;
    shift += 10;
  }
  return packed;
}

void unpack_six_byte_value(const uint8_t in[6], uint8_t out[7]) {
  out[0] = 0;
  out[1] = in[0];
  out[2] = in[1];
  out[3] = in[2];
  out[4] = in[3];
  out[5] = in[4];
  out[6] = in[5];
}

}  // namespace tavrin
