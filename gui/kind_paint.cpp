/*
 * Draws the edit, combo, list, tree and scroll controls from their records into the painter's
 * context. Edit and combo share paint_text_part, and list, tree and the combo's drop-down share
 * paint_rows. Bars are built from paint_arrow_box and scroll_thumb_geometry, which list_press also
 * uses to judge a press, so picture and mouse agree. The records are only read; the shared state
 * written here is caret_request, and the clip is put back after each temporary change.
 */
#include "gui/kind_paint.h"

#include <algorithm>
#include <string>

#include "gfx2d/focus_rect.h"
#include "gui/combo_control.h"
#include "gui/control_paint.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "gui/scroll_control.h"

namespace tavrin {

caret_wish caret_request;

namespace {

// Masks off the top byte, so only the 24 colour bits reach the drawing calls.
uint32_t c(const kind_painter& p, int32_t index) { return p.colors.colors[index] & 0xFFFFFF; }

// Text drawn opaque on `background` from x within `area`; returns the x after it.
int32_t text_run(kind_painter& p, int32_t x, int32_t y, std::u16string_view text, uint32_t ink, uint32_t background,
                 const rect& area) {
  if (text.empty()) return x;
  const int32_t w = text_width(p.f, text);
  // The background covers only the part of the run inside the area, but the returned x advances by
  // the full width, so later runs keep their place when this one is cut off.
  const rect cell = intersect_rects({x, area.top, x + w, area.bottom}, area);
  if (!cell.empty()) fill_rect(p.context, cell, background);
  draw_text_clipped(p.context, p.f, x, y, text, ink, area);
  return x + w;
}

// The text part of an edit or combo, `width` pixels wide.
void paint_text_part(kind_painter& p, const control_record& control, const rect& r, int32_t width) {
  const edit_record& edit = edit_of(control);
  const line_edit_record& line = edit.line;
  const rect part{r.left, r.top, r.left + width, r.bottom};
  const rect inside{part.left + 2, part.top + 2, part.right - 2, part.bottom - 2};
  const int32_t top = r.top + control.y_size / 2 - font_text_height(p.f) / 2;
  const uint32_t ink = control.font.color & 0xFFFFFF, field = c(p, 3);
  // Without a selection both ends sit at `used`, so the first run carries the text and the
  // selected run is empty.
  int32_t sel_start = line.used, sel_end = line.used;
  if (edit.selecting && has_selection(line)) {
    sel_start = line.selection_start.position;
    sel_end = std::min(line.selection_end.position, line.capacity());
  }
  const int32_t from = edit.first_visible;
  const int32_t text_end = std::max(line.used, sel_end);
  int32_t x = r.left + 3;
  // Splits the text at a and b, neither left of `first_visible`. With 5 used characters and 2..7
  // selected, the runs are [0, 2), then [2, 7) inverted with slots 5 and 6 as spaces, and an empty
  // third.
  const int32_t a = std::clamp(sel_start, from, std::max(text_end, from));
  const int32_t b = std::clamp(sel_end, a, std::max(text_end, a));
  x = text_run(p, x, top, text_span(line, from, a), ink, field, inside);
  x = text_run(p, x, top, text_span(line, a, b), field, ink, inside);
  x = text_run(p, x, top, text_span(line, b, std::max(line.used, b)), ink, field, inside);
  // The rest of the field, and the strip before the text.
  fill_rect(p.context, {inside.left, inside.top, std::min(r.left + 3, inside.right), inside.bottom}, field);
  if (x < inside.right) fill_rect(p.context, {std::max(x, inside.left), inside.top, inside.right, inside.bottom}, field);
  // Fills the rim around the text with the inside cut out of the clip, so the runs just drawn stay
  // untouched; the saved clip has to come back before the frame is drawn over the rim.
  region saved = p.context.clip;
  p.context.clip.exclude(inside);
  fill_rect(p.context, part, field);
  p.context.clip = std::move(saved);
  draw_pattern(p.context, part.left, part.top, width, control.y_size, sunken_pattern, p.colors, p.s);
  if (p.focused) {
    caret_request.wanted = true;
    // Measured through text_span, so a cursor past the used text lands after the virtual spaces,
    // and a cursor left of the view measures an empty span. An unfocused paint leaves the request
    // as it stands.
    caret_request.x = r.left + 2 * p.s + text_width(p.f, text_span(line, from, std::max(line.cursor, from)));
    caret_request.y = top;
    caret_request.height = font_text_height(p.f);
  }
}

// Row i's text of a tree: indentation, the expander marker, the text.
std::u16string tree_row_text(const list_record& list, int32_t index) {
  const std::u16string& item = list.items.at(index);
  const int32_t level = item_level(item);
  std::u16string text(size_t(3 * level), u' ');
  if (item_has_children(item)) {
    // Expansion is not stored in the item: a deeper item right below means the children are
    // listed. At level 2 the row starts with six spaces, then [-] and a space, the layout
    // list_press counts on to find the marker.
    const bool expanded = index < list.items.count() && item_level(list.items.at(index + 1)) > level;
    text += expanded ? u"[-]" : u"[+]";
  } else {
    text += u"   ";
  }
  text += u' ';
  text += text_of_item(item);
  return text;
}

bool row_selected(const list_record& list, int32_t index) {
  return list.multiselection ? item_mark(list.items.at(index)) != 0 : index == list.chosen_item;
}

// The rows, frame and scroll bar of a list inside `box`.
void paint_rows(kind_painter& p, const control_record& control, const list_record& list, const rect& box,
                bool scroll_bar, bool tree) {
  const int32_t s = p.s;
  const int32_t bar_width = scroll_bar ? list.arrow_box_width : 0;
  const int32_t row_x = box.left + 2 * s, row_w = box.right - box.left - 4 * s - bar_width;
  const int32_t inner_bottom = box.bottom - 2 * s;
  const uint32_t ink = control.font.color & 0xFFFFFF, field = c(p, 3);
  int32_t row_y = box.top + 2 * s;
  // Runs by pixels, not items, so the empty rows under the last item are painted too and the
  // bottom row is cut at the frame. line_height has to be at least 1 or the loop does not end.
  for (int32_t i = list.first_visible; row_y < inner_bottom; ++i, row_y += list.line_height) {
    const rect row{row_x, row_y, row_x + row_w, std::min(row_y + list.line_height, inner_bottom)};
    if (i > list.items.count()) {
      fill_rect(p.context, row, field);
      continue;
    }
    const bool selected = row_selected(list, i);
    fill_rect(p.context, row, selected ? ink : field);
    const std::u16string text = tree ? tree_row_text(list, i) : std::u16string(text_of_item(list.items.at(i)));
    draw_text_clipped(p.context, p.f, row.left, row.top, text, selected ? field : ink, row);
    if (i == list.cursor_item && p.focused && list.keyboard_cursor_shown)
      draw_focus_rect(p.context, row.left - 2 * s, row.top - 2 * s, row_w + 3 * s, list.line_height + 3 * s, c(p, 0),
                      s);
  }
  if (scroll_bar) {
    const rect bar{box.right - 2 * s - bar_width, box.top + 2 * s, box.right - 2 * s, box.bottom - 2 * s};
    paint_vertical_bar(p, bar, list.arrow_box_height, list.visible_lines, list.items.count(), list.first_visible);
  }
  // The frame comes last because the focus rectangle of a row starts 2 * s pixels to its left, on
  // the frame.
  draw_pattern(p.context, box.left, box.top, box.right - box.left, box.bottom - box.top, sunken_pattern, p.colors, s);
}

// One line of an arrowhead, 1 pixel thick and centred across the arrow, `at` pixels from the
// centre along it. The clip keeps it inside a box smaller than the arrow.
void arrow_line(kind_painter& p, const rect& box, int32_t cx, int32_t cy, int32_t length, bool vertical_arrow,
                int32_t at) {
  region saved = p.context.clip;
  p.context.clip.intersect(box);
  const int32_t half = length / 2;
  if (vertical_arrow)
    fill_rect(p.context, {cx - half, cy + at, cx - half + length, cy + at + 1}, c(p, 0));
  else
    fill_rect(p.context, {cx + at, cy - half, cx + at + 1, cy - half + length}, c(p, 0));
  p.context.clip = std::move(saved);
}

}  // namespace

void paint_arrow_box(kind_painter& p, const rect& box, int32_t direction) {
  const int32_t w = box.right - box.left, h = box.bottom - box.top, s = p.s;
  draw_pattern(p.context, box.left, box.top, w, h, raised_pattern, p.colors, s);
  fill_rect(p.context, {box.left + 2 * s, box.top + 2 * s, box.right - 2 * s, box.bottom - 2 * s}, c(p, 2));
  const int32_t cx = box.left + w / 2, cy = box.top + h / 2;
  const bool vertical_arrow = direction == 0 || direction == 1;
  const int32_t d = direction == 1 || direction == 3 ? 1 : -1;
  // The lines shrink toward the tip. For down, d is 1 and they lie at -1, 0, 1 and 2 from the
  // centre; for up the offsets change sign, so the single pixel is at -2.
  const int32_t lengths[4] = {7, 5, 3, 1};
  const int32_t offsets[4] = {-d, 0, d, 2 * d};
  for (int i = 0; i < 4; ++i) arrow_line(p, box, cx, cy, lengths[i], vertical_arrow, offsets[i]);
}

void paint_vertical_bar(kind_painter& p, const rect& bar, int32_t arrow_box, int32_t page, int32_t total,
                        int32_t first) {
  const int32_t length = bar.bottom - bar.top;
  const rect up{bar.left, bar.top, bar.right, bar.top + arrow_box};
  const rect down{bar.left, bar.bottom - arrow_box, bar.right, bar.bottom};
  paint_arrow_box(p, up, 0);
  paint_arrow_box(p, down, 1);
  // The thumb offset counts from the inner edge of the first arrow box, so up.bottom is added
  // before drawing. The trough is filled first and the thumb painted over it.
  const thumb_geometry g = scroll_thumb_geometry(page, total, first, arrow_box, length);
  fill_rect(p.context, {bar.left, up.bottom, bar.right, down.top}, c(p, 4));
  const int32_t thumb_top = up.bottom + g.offset;
  draw_pattern(p.context, bar.left, thumb_top, bar.right - bar.left, g.length, raised_pattern, p.colors, p.s);
  fill_rect(p.context, {bar.left + 2 * p.s, thumb_top + 2 * p.s, bar.right - 2 * p.s, thumb_top + g.length - 2 * p.s},
            c(p, 2));
}

void paint_edit(kind_painter& p, const control_record& control, const rect& r) {
  paint_text_part(p, control, r, control.x_size);
}

void paint_combo(kind_painter& p, const control_record& control, const rect& r) {
  const combo_record& combo = combo_of(control);
  const int32_t box_width = combo.list.arrow_box_width;
  paint_text_part(p, control, r, control.x_size - box_width);
  paint_arrow_box(p, {r.right - box_width, r.top, r.right, r.bottom}, combo_opens_above(control) ? 0 : 1);
}

void paint_combo_drop(kind_painter& p, const control_record& control, const rect& drop) {
  const combo_record& combo = combo_of(control);
  paint_rows(p, control, combo.list, drop, list_shows_scroll_bar(control), false);
}

void paint_list(kind_painter& p, const control_record& control, const rect& r) {
  paint_rows(p, control, list_of(control), r, true, checked_kind(control) == kind_tree);
}

void paint_scroll(kind_painter& p, const control_record& control, const rect& r) {
  // The cast only gets past the mutable parameter of scroll_of; nothing is written through the
  // result here.
  const scroll_record& s = scroll_of(const_cast<control_record&>(control));
  if (s.vertical) {
    paint_vertical_bar(p, r, s.arrow_box, s.page, s.total, s.position);
    return;
  }
  const int32_t length = r.right - r.left;
  const rect left{r.left, r.top, r.left + s.arrow_box, r.bottom};
  const rect right{r.right - s.arrow_box, r.top, r.right, r.bottom};
  paint_arrow_box(p, left, 2);
  paint_arrow_box(p, right, 3);
  const thumb_geometry g = scroll_thumb_geometry(s.page, s.total, s.position, s.arrow_box, length);
  fill_rect(p.context, {left.right, r.top, right.left, r.bottom}, c(p, 4));
  const int32_t thumb_left = left.right + g.offset;
  draw_pattern(p.context, thumb_left, r.top, g.length, r.bottom - r.top, raised_pattern, p.colors, p.s);
  fill_rect(p.context, {thumb_left + 2 * p.s, r.top + 2 * p.s, thumb_left + g.length - 2 * p.s, r.bottom - 2 * p.s},
            c(p, 2));
}

}  // namespace tavrin
