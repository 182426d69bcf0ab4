/*
 * Keeps one shared hook table, replaced whole by set_vehicle_hooks; callers get a reference to it,
 * so a later set shows through.
 */
#include "scene/movement/vehicle_hooks.h"

namespace tavrin {

namespace {
vehicle_hooks hooks;
}  // namespace

void set_vehicle_hooks(const vehicle_hooks& given) { hooks = given; }
const vehicle_hooks& current_vehicle_hooks() { return hooks; }

}  // namespace tavrin
