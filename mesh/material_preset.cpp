/*
 * Looks up presets by two bits: 0x11 gives index 2, so 0.6 and 0.5.
 */
#include "mesh/material_preset.h"

namespace tavrin {

material_preset material_preset_values(uint8_t material_byte) {
  constexpr material_preset presets[4] = {{0.1f, 0.0f}, {0.4f, 0.0f}, {0.6f, 0.5f}, {0.9f, 1.0f}};
  if ((material_byte & 0x07) == 0) return {};
  return presets[(material_byte >> 3) & 3];
}

}  // namespace tavrin
