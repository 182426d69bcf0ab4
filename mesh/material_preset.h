// mesh/material_preset.h: the smoothness and metallic values of a material
// byte's preset. Low three bits 0: both 0; otherwise bits 3 and 4 choose
// one of four presets. Pure function: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct material_preset {
  float smoothness = 0;
  float metallic = 0;
};

material_preset material_preset_values(uint8_t material_byte);

}  // namespace tavrin
