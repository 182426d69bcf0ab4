// gui/gui_scale.h: the interface scale of the toolkit (1 to 4), set once at
// start from the preferences; every size of a dialog is multiplied by it.
#pragma once
#include <cstdint>

namespace tavrin {

extern uint32_t gui_scale;

// A scale outside 1..4 is a program error.
void set_gui_scale(uint32_t scale);

}  // namespace tavrin
