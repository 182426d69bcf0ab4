/*
 * Paints a dialog from front to back: title, frame, open drop-down and controls are each cut out
 * of the clip region once drawn, so later steps cannot paint over them and the closing background
 * fill reaches only what is left. A painter carries the clip, palette and scale through these
 * steps. paint_dialog resets caret_request and update_caret acts on it, so update_caret belongs
 * after the paint. The font cache and the remembered caret are single and shared by all dialogs.
 */
#include "gui/control_paint.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gfx2d/blit.h"
#include "gfx2d/ellipse.h"
#include "gfx2d/focus_rect.h"
#include "gui/combo_control.h"
#include "gui/gui_scale.h"
#include "gui/editbox_view.h"
#include "gui/kind_paint.h"

namespace tavrin {

namespace {

// The single-entry font cache of the window thread.
struct font_cache_entry {
  // False until a first font is made, so that the default record never counts as a match.
  bool filled = false;
  font_record record;
  font made;
};
font_cache_entry font_cache;

// The caret as last set up in the window system, kept so that update_caret can tell which calls
// are needed.
struct caret_memory {
  bool shown = false;
  int32_t height = 0;
  int32_t x = 0, y = 0;
};
caret_memory caret;

// The colour is left out: text draws pass it separately, so records that differ only in colour
// share one font.
bool same_font(const font_record& a, const font_record& b) {
  return std::equal(std::begin(a.name), std::end(a.name), std::begin(b.name)) && a.height == b.height &&
         a.flags == b.flags;
}

// The reference is to the single cache slot, and a later call with a different record replaces the
// font behind it. Finish drawing with one font before asking for another.
const font& cached_font(const font_record& record) {
  if (!font_cache.filled || !same_font(font_cache.record, record)) {
    font_cache.record = record;
    font_cache.made = open_font(record, font_quality::draft);
    font_cache.filled = true;
  }
  return font_cache.made;
}

// Opens the font directly and leaves the cache alone, so measuring does not replace the font that
// a caller still holds by reference.
int32_t measured_height(const font_record& record) { return tavrin::font_text_height(open_font(record, font_quality::draft)); }

// The state of one paint.
struct painter {
  dialog_record& dialog;
  paint_context context;
  palette_cache palettes;
  // Null until the first select_palette, which must come before pattern() or c(). It points into
  // `palettes`, so selecting again changes the colours seen through it.
  const palette* colors = nullptr;
  int32_t s = 1;
  bool dialog_focused = false;

  void pattern(int32_t x, int32_t y, int32_t w, int32_t h, const bevel_pattern& p) {
    draw_pattern(context, x, y, w, h, p, *colors, s);
  }
  uint32_t c(int32_t index) const { return colors->colors[index]; }
};

void paint_title(painter& p, int32_t width) {
  dialog_record& d = p.dialog;
  const int32_t b = d.border_width, th = d.title_height;
  const rect title{b, b, width - b, b + th};
  const font& f = get_gdi_font(d.title_font);
  fill_rect(p.context, title, p.c(2));
  rect text_area = title;
  // The close box is a square of the title's height at the right end; the text must stop at its
  // left edge.
  if (d.close_box) text_area.right -= th;
  std::u16string_view text(d.title);
  if (text.size() > title_text_limit) text = text.substr(0, title_text_limit);
  const int32_t text_top = title.top + (th - font_text_height(f)) / 2;
  draw_text_clipped(p.context, f, text_area.left + 1, text_top, text, d.title_font.color, text_area);
  if (d.close_box) {
    const rect box{title.right - th, title.top, title.right, title.bottom};
    const int32_t xw = text_width(f, u"X");
    draw_text_clipped(p.context, f, box.left + (th - xw) / 2, text_top, u"X", d.title_font.color, box);
  }
  p.context.clip.exclude(title);
}

void paint_frame(painter& p, int32_t width, int32_t height) {
  const int32_t b = p.dialog.border_width;
  if (b >= 2)
    p.pattern(0, 0, width, height, raised_pattern);
  else if (b == 1)
    p.pattern(0, 0, width, height, thin_frame_pattern);
  if (b <= 0) return;
  // Only the four border strips leave the clip. The inside has to stay open for the controls and
  // the background painted later.
  p.context.clip.exclude({0, 0, width, b});
  p.context.clip.exclude({0, height - b, width, height});
  p.context.clip.exclude({0, 0, b, height});
  p.context.clip.exclude({width - b, 0, width, height});
}

void paint_text(painter& p, const control_record& c, const rect& r, const font& f) {
  fill_rect(p.context, r, p.c(2));
  draw_text_clipped(p.context, f, r.left, r.top, c.text, c.font.color, r);
}

void paint_button(painter& p, const control_record& c, const rect& r, const font& f, bool focused) {
  const int32_t x = r.left, y = r.top, w = c.x_size, h = c.y_size;
  // While pressed, the face, the text and the focus rectangle move one pixel right and down,
  // whatever the scale; the outer pattern stays in place.
  const int32_t pr = c.pressed ? 1 : 0;
  const rect face{x + 1 + pr, y + 1 + pr, x + w - 2 + pr, y + h - 2 + pr};
  fill_rect(p.context, face, p.c(2));
  const int32_t tw = text_width(f, c.text), th = font_text_height(f);
  draw_text_clipped(p.context, f, x + w / 2 - tw / 2 + pr, y + h / 2 - th / 2 + pr, c.text, c.font.color, face);
  p.pattern(x, y, w, h, pr ? button_pressed_pattern : button_up_pattern);
  if (focused) draw_focus_rect(p.context, x + pr, y + pr, w - 2, h - 2, p.c(0), p.s);
}

void paint_caption(painter& p, const control_record& c, const rect& r, const font& f) {
  const rect area{r.left + c.box_width, r.top, r.right, r.bottom};
  fill_rect(p.context, area, p.c(2));
  const int32_t top = r.top + c.y_size / 2 - font_text_height(f) / 2;
  draw_text_clipped(p.context, f, area.left + 4 * p.s, top, c.text, c.font.color, area);
}

void paint_checkbox(painter& p, const control_record& c, const rect& r, const font& f, bool focused) {
  const int32_t x = r.left, y = r.top, b = c.box_width, h = c.y_size, w = c.x_size, s = p.s;
  p.pattern(x, y, b, h, sunken_pattern);
  fill_rect(p.context, rect_of_size(x + 2 * s, y + 2 * s, b - 4 * s, h - 4 * s), p.c(2));
  if (c.checked) {
    // The tick gets its thickness from h / 4 copies of one bent line, each a pixel lower than the
    // last. With h = 16 and s = 1 that is 4 lines, their bends at y + 11 to y + 14.
    for (int32_t i = 0; i < h / 4; ++i) {
      const point tick[3] = {{x + 3 * s, y + h / 2 - h / 8 + i}, {x + 2 * b / 5, y + h - h / 4 - s + i},
                             {x + b - 2 * s, y + 2 * s + i}};
      draw_polyline(p.context, tick, 3, p.c(0));
    }
  }
  paint_caption(p, c, r, f);
  if (focused) draw_focus_rect(p.context, x + b - 1, y - 1, w - b + 2, h + 2, p.c(0), s);
}

void paint_radiobutton(painter& p, const control_record& c, const rect& r, const font& f, bool focused) {
  const int32_t x = r.left, y = r.top, b = c.box_width, h = c.y_size, w = c.x_size, s = p.s;
  fill_rect(p.context, rect_of_size(x, y, b, h), p.c(2));
  const rect ring{x + 5 * s, y + 7 * s, x + b - 7 * s, y + h - 5 * s};
  draw_ellipse(p.context, ring, p.c(3), p.c(3));
  // The two arcs use the same corner points in swapped order, so together they make up the whole
  // outline, one half in colour 4 and the other in colour 1.
  draw_arc(p.context, ring, {ring.left, ring.bottom}, {ring.right, ring.top}, p.c(4));
  draw_arc(p.context, ring, {ring.right, ring.top}, {ring.left, ring.bottom}, p.c(1));
  // The dot lies 2 * s inside the ring on each side.
  if (c.selected) draw_ellipse(p.context, {x + 7 * s, y + 9 * s, x + b - 9 * s, y + h - 7 * s}, p.c(0), p.c(0));
  paint_caption(p, c, r, f);
  if (focused) draw_focus_rect(p.context, x + b - 1, y - 1, w - b + 2 * s, h + 2 * s, p.c(0), s);
}

void paint_control(painter& p, const control_record& c, const rect& r) {
  p.colors = &select_palette(p.palettes, c.colors);
  const font& f = get_gdi_font(c.font);
  // Both conditions are needed: a dialog without the focus still remembers its focused control,
  // which must not be drawn as focused.
  const bool focused = p.dialog_focused && p.dialog.focused == &c;
  switch (checked_kind(c)) {
    case kind_text:
      paint_text(p, c, r, f);
      break;
    case kind_button:
      paint_button(p, c, r, f, focused);
      break;
    case kind_checkbox:
      paint_checkbox(p, c, r, f, focused);
      break;
    case kind_radiobutton:
      paint_radiobutton(p, c, r, f, focused);
      break;
    case kind_window:
      if (c.image_valid) blit(p.context, r.left, r.top, c.image, {0, 0, c.image.width, c.image.height});
      break;
    default: {
      kind_painter kp{p.context, *p.colors, f, p.s, focused};
      switch (checked_kind(c)) {
        case kind_edit: paint_edit(kp, c, r); break;
        case kind_combo: paint_combo(kp, c, r); break;
        case kind_listbox:
        case kind_tree: paint_list(kp, c, r); break;
        case kind_scroll: paint_scroll(kp, c, r); break;
        case kind_editbox: paint_editbox(kp, c, r); break;
        default: break;
      }
      break;
    }
  }
}

// The focused combo's open drop-down covers the controls below it.
void paint_open_drop(painter& p, const rect& update) {
  control_record* focused = p.dialog.focused;
  if (!focused || focused->hidden || checked_kind(*focused) != kind_combo || !combo_of(*focused).open) return;
  const rect drop = combo_drop_rect(p.dialog, *focused);
  // When the drop-down misses the update area, its exclusion can be skipped too, because the clip
  // already lies within that area.
  if (intersect_rects(drop, update).empty()) return;
  p.colors = &select_palette(p.palettes, focused->colors);
  const font& f = get_gdi_font(focused->font);
  kind_painter kp{p.context, *p.colors, f, p.s, p.dialog_focused};
  paint_combo_drop(kp, *focused, drop);
  // The controls are painted after this; without the exclusion, those beneath would cover the
  // drop-down.
  p.context.clip.exclude(drop);
}

bool meets(const rect& a, const rect& b) { return !intersect_rects(a, b).empty(); }

}  // namespace

// Writes only entries that are new or have changed. `filled` forces the first write even when a
// colour happens to equal the cache's initial value. The result refers to the cache itself, not to
// a copy.
const palette& select_palette(palette_cache& cache, const uint32_t colors[6]) {
  for (int32_t i = 0; i < 6; ++i) {
    if (cache.filled[i] && cache.colors.colors[i] == colors[i]) continue;
    cache.colors.colors[i] = colors[i];
    cache.filled[i] = true;
  }
  return cache.colors;
}

// Up to scale 1 the record is used as it is. Above that, the font is fitted so that its text is no
// taller than the unscaled text times the scale: at scale 2, an unscaled text height of 13 gives a
// target of 26, and the font height goes down one at a time until it measures 26 or less. The loop
// stops at height 5 even if the text is still taller.
const font& get_gdi_font(const font_record& record) {
  const int32_t s = gui_scale_factor;
  if (s <= 1) return cached_font(record);
  font_record unscaled = record;
  unscaled.height = gui_unscale(record.height);
  const int32_t target = measured_height(unscaled) * s;
  font_record fitted = record;
  while (fitted.height >= 6 && measured_height(fitted) > target) --fitted.height;
  return cached_font(fitted);
}

// Measures the record as given, without the fitting of get_gdi_font, and falls back on the
// record's own height when the measured one is not positive.
int32_t font_text_height(const font_record& record) {
  const int32_t h = measured_height(record);
  return h > 0 ? h : record.height;
}

std::u16string widen_8bit(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Goes through uint8_t because char may be signed: the byte 0xE9 would otherwise widen to 0xFFE9
  // instead of 0x00E9.
  for (char ch : text) wide.push_back(char16_t(uint8_t(ch)));
  return wide;
}

int32_t text_width_8bit(std::string_view text, const font_record& record) {
  return text_width(open_font(record, font_quality::draft), widen_8bit(text));
}

int32_t text_width_16(std::u16string_view text, const font_record& record) {
  return text_width(open_font(record, font_quality::draft), text);
}

void fill_rect_color(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color) {
  fill_rect(context, rect_of_size(x, y, width, height), color);
}

void draw_text_clipped(paint_context& context, const font& f, int32_t x, int32_t y, std::u16string_view text,
                       uint32_t color, const rect& area) {
  if (text.empty()) return;
  // The clip is saved and put back, so that narrowing it to `area` lasts for this one text only.
  region saved = context.clip;
  context.clip.intersect(area);
  if (!context.clip.empty()) draw_text(context, f, x, y, text, color & 0xFFFFFF);
  context.clip = std::move(saved);
}

void paint_dialog(dialog_record& dialog, surface& target, const rect& update) {
  painter p{dialog, make_paint_context(target), {}, nullptr, gui_scale_factor, dialog.has_focus != 0};
  p.context.clip.intersect(update);
  const int32_t width = dialog.rect.width(), height = dialog.rect.height();
  p.colors = &select_palette(p.palettes, dialog.frame_colors);
  if (dialog.title_height > 0) paint_title(p, width);
  paint_frame(p, width, height);
  // Cleared before anything that may ask for a caret is painted, so update_caret sees only the
  // wishes of this paint.
  caret_request = {};
  paint_open_drop(p, update);
  for_each_control(dialog, [&](control_record& c) {
    if (p.context.clip.empty()) return false;
    if (c.hidden) {
      mark_editbox_for_repaint(c);
      return true;
    }
    const rect r = control_window_rect(dialog, c);
    if (!meets(r, update)) return true;
    paint_control(p, c, r);
    // Where two controls overlap, the one visited first stays on top.
    p.context.clip.exclude(r);
    return true;
  });
  fill_rect(p.context, {0, 0, width, height}, dialog.background_color);
}

void update_caret(dialog_record& dialog, window_system& system) {
  // The remembered caret may belong to another dialog, so one without the focus must leave it
  // alone.
  if (!dialog.has_focus) return;
  const control_record* focused = dialog.focused;
  const bool text_kind =
      focused && (focused->kind == kind_edit || focused->kind == kind_combo || focused->kind == kind_editbox);
  if (!text_kind || !caret_request.wanted) {
    destroy_dialog_caret(system);
    return;
  }
  // The height is given only at creation, so a new height needs a new caret. Destroying it also
  // clears `caret.shown`, which leads to the creation below.
  if (caret.shown && caret.height != caret_request.height) destroy_dialog_caret(system);
  bool created = false;
  if (!caret.shown) {
    system.create_caret(dialog.window, 2 * gui_scale_factor, caret_request.height);
    created = true;
  }
  // A new caret is placed even if the coordinates match: the memory is back at 0, 0 after a
  // destroy, and that may be the very place wanted.
  if (created || caret.x != caret_request.x || caret.y != caret_request.y)
    system.set_caret_pos(caret_request.x, caret_request.y);
  system.show_caret(true);
  caret = {true, caret_request.height, caret_request.x, caret_request.y};
}

void destroy_dialog_caret(window_system& system) {
  if (caret.shown || caret.height) system.destroy_caret();
  caret = caret_memory{};
}

}  // namespace tavrin
