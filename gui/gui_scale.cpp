#include "gui/gui_scale.h"

#include "foundation/program_error.h"

namespace tavrin {

uint32_t gui_scale = 1;

void set_gui_scale(uint32_t scale) {
  if (scale < 1 || scale > 4) program_error("set_gui_scale: scale outside 1..4");
  gui_scale = scale;
}

}  // namespace tavrin
