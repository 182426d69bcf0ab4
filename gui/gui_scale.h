// gui/gui_scale.h: the interface scale of the toolkit (1 to 4), set once at
// start from the preferences, before any window exists. Handlers give sizes
// in dialog units; the toolkit stores pixels (units times the scale) and
// converts back with gui_unscale, a multiply and shift per scale:
//   scale 1: x 1 >> 0   scale 2: x 1 >> 1   scale 3: x 10923 >> 15   scale 4: x 1 >> 2
// Any thread may convert.
#pragma once
#include <cstdint>

namespace tavrin {

extern int32_t gui_scale_factor;  // 1 until set_gui_scale

// A scale outside 1..4 is a program error.
void set_gui_scale(int32_t scale);

// v x scale.
int32_t gui_scale(int32_t v);
// v / scale by the multiply and shift above, truncated toward zero.
int32_t gui_unscale(int32_t v);

}  // namespace tavrin
