// graphics/passes/zone_state.h: the zone the camera stands in, as the main
// pass of the area objects collects it from the parts that contain the
// camera. Bits 0-1 govern the lighting of every later draw: ambient and sun
// light are off only inside a zone with bit 0 and without bit 1; the
// underground switch is allowed while bit 1 is clear. Both bytes start on.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

namespace tavrin {

struct zone_state {
  uint16_t bits = 0;
  uint8_t lighting_on = 1;
  uint8_t underground_switch_allowed = 1;
};
zone_state& camera_zone();

// Lighting on and underground switch allowed from the collected bits.
void settle_zone_lighting();

}  // namespace tavrin
