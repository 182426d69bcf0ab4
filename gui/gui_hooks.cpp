/*
 * Holds the toolkit's one set of hooks and its clock; setting hooks replaces the whole set, so a
 * field left out becomes null.
 */
#include "gui/gui_hooks.h"

#include "platform/clock.h"

namespace tavrin {

namespace {

gui_main_hooks hooks_now;
clock_source clock_now;

}  // namespace

bool suppress_position_events = false;

void set_gui_main_hooks(const gui_main_hooks& hooks) { hooks_now = hooks; }
const gui_main_hooks& gui_hooks() { return hooks_now; }

void set_gui_clock(clock_source clock) { clock_now = std::move(clock); }
uint32_t gui_now() { return clock_now ? clock_now() : tick_count_ms(); }

}  // namespace tavrin
