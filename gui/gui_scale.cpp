/*
 * Converts sizes between dialog units and pixels; set_gui_scale keeps the factor and its divide
 * step in agreement.
 */
#include "gui/gui_scale.h"

#include "foundation/program_error.h"

namespace tavrin {

namespace {

struct unscale_step {
  int64_t multiplier;
  int32_t shift;
};

constexpr unscale_step unscale_steps[5] = {{1, 0}, {1, 0}, {1, 1}, {10923, 15}, {1, 2}};

unscale_step current_step{1, 0};

}  // namespace

int32_t gui_scale_factor = 1;

void set_gui_scale(int32_t scale) {
  if (scale < 1 || scale > 4) program_error("set_gui_scale: scale outside 1..4");
  gui_scale_factor = scale;
  current_step = unscale_steps[scale];
}

int32_t gui_scale(int32_t v) { return v * gui_scale_factor; }

int32_t gui_unscale(int32_t v) {
  // Shifting the magnitude truncates toward zero: at scale 2, -3 gives 3 >> 1 = 1 and so -1, while
  // -3 >> 1 gives -2.
  int64_t magnitude = v < 0 ? -int64_t(v) : int64_t(v);
  int64_t result = (magnitude * current_step.multiplier) >> current_step.shift;
  return int32_t(v < 0 ? -result : result);
}

}  // namespace tavrin
