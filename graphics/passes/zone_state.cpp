/*
 * Keeps one zone record for the program; settle_zone_lighting must run after its bits change,
 * since reading never recomputes the switches.
 */
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

zone_state zone;

}  // namespace

zone_state& camera_zone() { return zone; }

void settle_zone_lighting() {
  const bool bit0 = (zone.bits & 1) != 0, bit1 = (zone.bits & 2) != 0;
  zone.lighting_on = !(bit0 && !bit1);
  zone.underground_switch_allowed = !bit1;
}

}  // namespace tavrin
