/*
 * Keeps one vehicle-control record per slot in a static array, so a slot must be below
 * session_count.
 */
#include "server/world/vehicle_control.h"

#include "server/core/dispatch_io.h"

namespace tavrin {

static vehicle_control records[session_count];

vehicle_control& vehicle_control_of(uint32_t slot) { return records[slot]; }

void release_vehicle_control(uint32_t slot) { records[slot] = vehicle_control{}; }

}  // namespace tavrin
