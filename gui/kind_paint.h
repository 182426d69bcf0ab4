// gui/kind_paint.h: the looks of the text, list and scroll kinds (edit,
// combo with its arrow box and drop-down, listbox, tree, scroll), drawn by
// paint_dialog (control_paint.h) with the control's palette and font. The
// edit kinds leave the caret they want in `caret_request` for update_caret.
// Window thread only.
#pragma once
#include <cstdint>

#include "gfx2d/bevel_pattern.h"
#include "gfx2d/font.h"
#include "gfx2d/paint_context.h"
#include "gfx2d/region.h"
#include "gui/controls.h"
#include "gui/dialog_record.h"

namespace tavrin {

struct kind_painter {
  paint_context& context;
  const palette& colors;
  const font& f;
  int32_t s;  // the interface scale
  bool focused;
};

struct caret_wish {
  bool wanted = false;
  int32_t x = 0, y = 0, height = 0;
};
extern caret_wish caret_request;

void paint_edit(kind_painter& p, const control_record& control, const rect& r);
void paint_combo(kind_painter& p, const control_record& control, const rect& r);
// The open drop-down of a combo in its rectangle (window pixels).
void paint_combo_drop(kind_painter& p, const control_record& control, const rect& drop);
void paint_list(kind_painter& p, const control_record& control, const rect& r);
void paint_scroll(kind_painter& p, const control_record& control, const rect& r);

// An arrow box; direction 0 up, 1 down, 2 left, 3 right.
void paint_arrow_box(kind_painter& p, const rect& box, int32_t direction);
// A vertical bar with both arrow boxes and a thumb, in `bar`.
void paint_vertical_bar(kind_painter& p, const rect& bar, int32_t arrow_box, int32_t page, int32_t total,
                        int32_t first);

}  // namespace tavrin
