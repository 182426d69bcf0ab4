/*
 * Lays out a stored line by one walk over its formatted text, used for measuring, drawing and
 * finding what lies under the pointer. Measuring writes the sub-line heights and the line height,
 * and the other modes rely on them, so a line must be measured again when its text, the layout or
 * a picture's size changes. Drawing and pointing go through the lines from the bottom up and get
 * the scroll position from the same function, so the pointer meets what is on the screen.
 */
#include "chat/chat_render.h"

#include <algorithm>
#include <cmath>

#include "chat/animated_pictures.h"
#include "chat/chat_selection.h"
#include "chat/picture_cache.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/chat_text.h"
#include "gfx2d/font_record.h"
#include "gui/gui_scale.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"

namespace tavrin {

namespace {

// The position in the list is the font number that lines and font markers carry, so a new order
// would change the look of existing text.
constexpr std::array<const char*, chat_font_count> chat_fonts{
    "Tahoma",       "Times New Roman", "Arial",        "Arial Black",     "Comic Sans MS",       "Courier New",
    "Franklin Gothic Medium", "Georgia", "Impact",     "Lucida Console",  "Microsoft Sans Serif", "Palatino Linotype",
    "Sylfaen",      "Trebuchet MS",    "Verdana",      "Kartika",         "Vrinda"};
// The room given to a character that is too wide even for an empty sub-line.
constexpr int32_t cut_character_width = 16;
constexpr int32_t scroll_bar_id = 300;

// The state of one walk over one line: the place reached and the style in force. The layout,
// selection, line and hit are borrowed and must outlive it.
struct render_context {
  chat_render_mode mode = chat_render_mode::measure;
  const conversation_layout* layout = nullptr;
  const chat_selection* selection = nullptr;
  chat_line* line = nullptr;
  int32_t index = 0;
  size_t at = 0;         // the position being placed
  int32_t pointer_x = 0, pointer_y = 0;
  // Null when measuring or drawing; only the pointing modes use it.
  chat_hit* hit = nullptr;
  int32_t top = 0;       // the line's top in the text area
  int32_t x = 0;
  size_t sub_line = 0;
  int32_t sub_top = 0;   // the current sub-line's top
  font_record font;
  uint32_t text_color = 0;
  uint32_t background = chat_background;
  bool inverted = false;
  size_t link_start = 0, link_end = 0;
  bool in_link = false;
  bool full = false;     // a 21st sub-line would be needed
  uint32_t now_ms = 0;   // the clock time whose animation frames are drawn
};

// Fills [left, right) x [top, bottom) of the text area; the toolkit's
// rectangle includes its right and bottom edges.
void fill_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The range 0 to 10 is passed on as 0 to 9. An empty range is skipped, as its right edge would
  // fall left of its left one.
  if (right > left && bottom > top) fill_rectangle(left, top, right - 1, bottom - 1, chat_surface_id);
}

int32_t width_of(std::u16string_view run, const font_record& font) { return measure_text(run, font); }

bool pointing(const render_context& c) {
  return c.mode == chat_render_mode::select_start || c.mode == chat_render_mode::select_drag;
}

// Modes 2 and 3: the element of `units` units and `width` at the current
// place is the one under the pointer when the pointer lies in its box.
void hit_test(render_context& c, size_t units, int32_t width) {
  // The first element found is kept, and the rest of the walk leaves it alone.
  if (!pointing(c) || c.hit->found) return;
  int32_t height = c.line->sub_line_heights[c.sub_line];
  if (c.pointer_x < c.x || c.pointer_x >= c.x + width) return;
  if (c.pointer_y < c.sub_top || c.pointer_y >= c.sub_top + height) return;
  c.hit->found = true;
  c.hit->line = c.index;
  c.hit->start = int32_t(c.at);
  c.hit->length = int32_t(units);
  // Gives the whole link, even when the run under the pointer is just one word of it.
  if (c.in_link) c.hit->link = c.line->formatted.substr(c.link_start, c.link_end - c.link_start);
}

// The colours swap inside the selection.
void follow_selection(render_context& c) {
  c.inverted = chat_position_selected(*c.selection, c.index, int32_t(c.at));
}

void fill_sub_line_rest(render_context& c) {
  // The blank rest counts as an element of no units, so pointing to the right of the text gives
  // the position where the walk stands, at the line's end the text's length.
  if (c.x < c.layout->text_width) hit_test(c, 0, c.layout->text_width - c.x);
  if (c.mode != chat_render_mode::draw || c.x >= c.layout->text_width) return;
  int32_t height = c.line->sub_line_heights[c.sub_line];
  // The area is not cleared before drawing, so what the text leaves uncovered must be filled here
  // or old pixels would stay.
  set_draw_color(c.inverted ? c.text_color : c.background, chat_surface_id);
  fill_area(c.x, c.sub_top, c.layout->text_width, c.sub_top + height);
}

// Finishes the sub-line; false when no further sub-line may start.
bool next_sub_line(render_context& c) {
  fill_sub_line_rest(c);
  // The walk stops with sub_line on the last valid index, so the height array is not overrun.
  if (c.sub_line + 1 >= chat_max_sub_lines) {
    c.full = true;
    return false;
  }
  // Uses the finished sub-line's own height, as a picture may have raised it, and so must come
  // before the index moves on.
  c.sub_top += c.line->sub_line_heights[c.sub_line];
  ++c.sub_line;
  c.x = 0;
  return true;
}

void draw_run(render_context& c, std::u16string_view run, int32_t width) {
  if (c.mode != chat_render_mode::draw) return;
  int32_t line_step = c.layout->line_step;
  // A copy, so the swapped colour does not stay in the context.
  font_record font = c.font;
  font.color = c.inverted ? c.background : c.text_color;
  set_font(font, chat_surface_id);
  int32_t height = c.line->sub_line_heights[c.sub_line];
  // The text's top sits (F - L) / 4 below the sub-line's top; draw_text
  // places the text's bottom at the box's bottom plus the offset.
  int32_t text_top = (c.layout->font_height - line_step) / 4;
  draw_text(c.x, c.sub_top, width, height, run, c.inverted ? c.text_color : c.background, chat_surface_id, 0,
            text_top + c.layout->font_height - height);
}

// The longest prefix of the run that fits in the room left (at least one
// character on an empty sub-line).
size_t fitting_prefix(std::u16string_view run, int32_t room, const font_record& font) {
  size_t length = run.size() - 1;
  while (length >= 1 && width_of(run.substr(0, length), font) > room) {
    size_t half = length / 2;
    length = (half >= 2 && width_of(run.substr(0, half), font) > room) ? half : length - 1;
  }
  return length;
}

// Places one run; returns the units it used.
size_t place_run(render_context& c, std::u16string_view run) {
  int32_t area = c.layout->text_width;
  int32_t width = width_of(run, c.font);
  if (c.x + width > area) {
    if (width <= area) {
      if (!next_sub_line(c)) return 0;
    } else {
      size_t length = fitting_prefix(run, area - c.x, c.font);
      if (length == 0) {
        if (c.x > 0) {
          if (!next_sub_line(c)) return 0;
          length = fitting_prefix(run, area, c.font);
        }
        // Even an empty sub-line is too narrow, so one character is placed regardless; returning 0
        // would end the line here.
        if (length == 0) {
          hit_test(c, 1, cut_character_width);
          draw_run(c, run.substr(0, 1), cut_character_width);
          c.x += cut_character_width;
          return 1;
        }
      }
      run = run.substr(0, length);
      width = width_of(run, c.font);
    }
  }
  hit_test(c, run.size(), width);
  draw_run(c, run, width);
  c.x += width;
  return run.size();
}

void place_emoticon(render_context& c, int32_t cell) {
  int32_t side = c.layout->line_step;
  // On an empty sub-line an emoticon wider than the area is placed anyway, since a further
  // sub-line would give it no more room.
  if (c.x + side > c.layout->text_width && c.x > 0 && !next_sub_line(c)) return;
  hit_test(c, chat_marker_units(marker_emoticon), side);
  if (c.mode == chat_render_mode::draw) {
    // Images are placed in pixels, the rest in text units: a side of 16 at scale 2 asks for 32
    // pixels.
    std::vector<uint8_t> pixels = emoticon_cell_pixels_scaled(cell, side * gui_scale_factor);
    if (pixels.empty()) {
      // Without pixels the square is painted plain, so the layout stays as measured.
      set_draw_color(c.inverted ? c.text_color : c.background, chat_surface_id);
      fill_area(c.x, c.sub_top, c.x + side, c.sub_top + side);
    } else {
      int32_t pixel_side = side * gui_scale_factor;
      set_image(c.x * gui_scale_factor, c.sub_top * gui_scale_factor, pixel_side, pixel_side, pixels.data(),
                pixels.size(), chat_surface_id, false, false);
    }
  }
  c.x += side;
}

// Each unit holds two bytes, the low one first: 0x3412 gives 0x12, 0x34. The caller has checked
// that the whole marker lies within the text.
picture_signature signature_of_marker(const std::u16string& t, size_t at) {
  picture_signature signature;
  for (size_t k = 0; k < 8; ++k) {
    signature[2 * k] = uint8_t(t[at + 1 + k] & 0xFF);
    signature[2 * k + 1] = uint8_t(t[at + 1 + k] >> 8);
  }
  return signature;
}

// Marker 8: a loaded picture takes its width on the sub-line (a new one when
// it does not fit) and makes the sub-line at least as high as itself; one
// not loaded yet takes no room.
void place_picture(render_context& c, const picture_signature& signature) {
  std::optional<chat_picture> picture = chat_picture_for(signature, gui_scale_factor, c.now_ms);
  if (!picture) return;
  if (c.x + picture->width > c.layout->text_width && c.x > 0 && !next_sub_line(c)) return;
  int32_t& height = c.line->sub_line_heights[c.sub_line];
  // Only measuring may raise the height; the other modes must find the heights the line's total
  // was made from. The maximum keeps the tallest picture of the sub-line.
  if (c.mode == chat_render_mode::measure) height = std::max(height, picture->height);
  hit_test(c, chat_marker_units(marker_picture), picture->width);
  if (c.mode == chat_render_mode::draw) {
    set_image(c.x * gui_scale_factor, c.sub_top * gui_scale_factor, picture->width * gui_scale_factor,
              picture->height * gui_scale_factor, picture->pixels.data(), picture->pixels.size(), chat_surface_id,
              false, false);
    // Covers the strip below a picture that is lower than its sub-line.
    if (picture->height < height) {
      set_draw_color(c.inverted ? c.text_color : c.background, chat_surface_id);
      fill_area(c.x, c.sub_top + picture->height, c.x + picture->width, c.sub_top + height);
    }
    if (picture->frame_count > 1)
      list_animated_picture({c.x, c.sub_top, signature, picture->frame, picture->next_change_ms});
  }
  c.x += picture->width;
}

void start_context(render_context& c, chat_store& store, size_t index, chat_render_mode mode,
                   const conversation_layout& layout, int32_t top) {
  chat_line& line = store.lines[index];
  c.mode = mode;
  c.layout = &layout;
  c.line = &line;
  c.top = c.sub_top = top;
  // Without this reset the heights of an earlier measure would remain, as place_picture only ever
  // raises them.
  if (mode == chat_render_mode::measure) line.sub_line_heights.fill(layout.line_step);
  // A font number outside the list is brought to its nearest end.
  c.font = make_font_record(chat_font_name(size_t(std::clamp(line.font, 0, int32_t(chat_font_count) - 1))),
                            layout.font_height, line.flags & 7, line.color & 0xFFFFFF);
  c.text_color = line.color & 0xFFFFFF;
  c.selection = &store.selection;
  c.index = int32_t(index);
  // Needs the selection and index set just before.
  follow_selection(c);
}

// The end of the run that starts at `at`: the characters up to the next
// blank or marker (a blank alone), inside a link up to its end, and never
// across a selection boundary.
size_t run_end(const render_context& c, const std::u16string& t, size_t at) {
  size_t end = at + 1;
  if (t[at] != u' ') {
    while (end < t.size() && t[end] > 0x20) ++end;
  }
  if (c.in_link) end = std::min(end, std::max(c.link_end, at + 1));
  return std::min(end, std::max(at + 1, next_selection_boundary(*c.selection, c.index, at)));
}

// Places runs of text and lets markers change the style or insert an image. The walk ends at the
// text's end, at a marker it does not handle or when the sub-lines run out; the last sub-line is
// then finished and, when measuring, the results are stored.
void render_chat_line(render_context& c) {
  const std::u16string& t = c.line->formatted;
  size_t& at = c.at;
  while (at < t.size() && !c.full) {
    char16_t unit = t[at];
    follow_selection(c);
    if (unit >= 0x20) {
      size_t end = run_end(c, t, at);
      size_t used = place_run(c, std::u16string_view(t).substr(at, end - at));
      if (used == 0) break;
      at += used;
      if (c.in_link && at >= c.link_end) {
        c.in_link = false;
        // Takes off the underline alone, leaving the other style bits as they are.
        c.font.flags &= ~font_underline;
      }
      continue;
    }
    size_t units = chat_marker_units(unit);
    // A marker cut short ends the line, so the branches below can read its parameters without
    // checking the length again.
    if (units == 0 || at + units > t.size()) break;
    if (unit == marker_emoticon) {
      place_emoticon(c, t[at + 1]);
    } else if (unit == marker_font) {
      // An unknown font number leaves the current font; a known one keeps the height, flags and
      // colour.
      if (t[at + 1] < chat_font_count) c.font = make_font_record(chat_fonts[t[at + 1]], c.font.height, c.font.flags, c.font.color);
    } else if (unit == marker_style) {
      c.font.flags = t[at + 1] & 7;
    } else if (unit == marker_link) {
      // A marker at 10 with length 5 makes the units 12 to 16 a link and link_end 17. A length
      // that reaches past the text makes no link, and the words are shown as ordinary text.
      if (at + 2 + t[at + 1] <= t.size()) {
        c.in_link = true;
        c.link_start = at + 2;
        c.link_end = at + 2 + t[at + 1];
        c.font.flags |= font_underline;
      }
    } else if (unit == marker_colour) {
      // The low 16 bits come first: 0x8040 and 0x0020 give 0x208040.
      c.text_color = (t[at + 1] | (uint32_t(t[at + 2]) << 16)) & 0xFFFFFF;
    } else if (unit == marker_picture) {
      place_picture(c, signature_of_marker(t, at));
    } else {
      break;  // markers 5..7 and 9..11 end the line
    }
    at += units;
  }
  // The position may have left the selection with the last run, and the rest of the sub-line takes
  // its colour from here.
  follow_selection(c);
  fill_sub_line_rest(c);
  if (c.mode == chat_render_mode::measure) {
    // Even an empty line has one sub-line and so one line step of height. Two sub-lines of 16 and
    // 50 give 66.
    c.line->sub_line_count = int32_t(c.sub_line) + 1;
    int32_t height = 0;
    for (size_t i = 0; i <= c.sub_line; ++i) height += c.line->sub_line_heights[i];
    c.line->height = height;
  }
}

void render_chat_line(chat_store& store, size_t index, chat_render_mode mode, const conversation_layout& layout,
                      int32_t top, chat_hit* hit = nullptr, int32_t x = 0, int32_t y = 0, uint32_t now_ms = 0) {
  render_context c;
  start_context(c, store, index, mode, layout, top);
  c.now_ms = now_ms;
  c.hit = hit;
  c.pointer_x = x;
  c.pointer_y = y;
  render_chat_line(c);
}

// Steps shared by drawing and pointing: the scroll position follows the
// end when asked and stays inside the text; the top of the visible part.
int32_t visible_top(chat_store& store, const conversation_layout& layout) {
  int32_t total = total_chat_height(store);
  if (store.follow_end) store.scroll_position = total;
  store.scroll_position = std::clamp(store.scroll_position, 0, total);
  int32_t top = store.scroll_position - layout.text_height;
  if (top < 0 && store.scroll_position < total) {
    int32_t shift = std::min(-top, total - store.scroll_position);
    top += shift;
    store.scroll_position += shift;
  }
  // Callers read the total from the store after this call.
  store.total_height = total;
  return top;
}

}  // namespace

const char* chat_font_name(size_t index) { return chat_fonts[std::min(index, chat_font_count - 1)]; }

void measure_chat_line(chat_store& store, size_t line, const conversation_layout& layout) {
  // The top does not affect the measured values, so 0 will do.
  render_chat_line(store, line, chat_render_mode::measure, layout, 0);
}

void measure_all_chat_lines(chat_store& store, const conversation_layout& layout) {
  for (size_t i = 0; i < store.lines.size(); ++i) measure_chat_line(store, i, layout);
}

// Adds up stored heights, so the lines must have been measured for the current layout.
int32_t total_chat_height(const chat_store& store) {
  int32_t total = 0;
  for (const chat_line& line : store.lines) total += line.height;
  return total;
}

void draw_chat_lines(chat_store& store, const conversation_layout& layout, uint32_t now_ms) {
  // Must come before the lines, which list their pictures anew as they are drawn.
  forget_animated_pictures();
  int32_t area = layout.text_height;
  int32_t top = visible_top(store, layout);
  int32_t total = store.total_height;
  set_scroll_range(total, area, scroll_bar_id);
  // A text shorter than the area has a negative top, which the scroll bar gets as 0.
  if (store.follow_end) set_scroll_position(std::max(0, top), scroll_bar_id);
  int32_t y = total;
  // Starts at the area's full height, so the whole area is cleared when no line is drawn.
  int32_t first_drawn_top = area;
  for (size_t i = store.lines.size(); i-- > 0;) {
    y -= store.lines[i].height;
    // This line ends above the visible part, and all earlier ones lie higher still.
    if (y + store.lines[i].height <= top) break;
    // Lines that begin below the visible part are passed over, while the walk goes on to those
    // above.
    if (y < store.scroll_position) {
      render_chat_line(store, i, chat_render_mode::draw, layout, y - top, nullptr, 0, 0, now_ms);
      first_drawn_top = y - top;
    }
  }
  if (first_drawn_top > 0) {
    set_draw_color(chat_background, chat_surface_id);
    // Clears what lies above the highest drawn line, such as the 180 units over a short text; the
    // lines have painted their own ground.
    fill_area(0, 0, layout.text_width, std::min(first_drawn_top, area));
  }
  // Comes last, when the list of animated pictures is complete.
  arm_animated_pictures_timer(now_ms);
}

chat_hit hit_test_chat_lines(chat_store& store, const conversation_layout& layout, chat_render_mode mode, int32_t x,
                             int32_t y) {
  chat_hit hit;
  // Also sets the total height that the next line reads, so it must run first.
  int32_t top = visible_top(store, layout);
  int32_t line_y = store.total_height;
  for (size_t i = store.lines.size(); i-- > 0 && !hit.found;) {
    line_y -= store.lines[i].height;
    if (line_y + store.lines[i].height <= top) break;
    // The y values are the same as in drawing. A pointer above a short text meets no line, and
    // found stays false.
    if (line_y < store.scroll_position) render_chat_line(store, i, mode, layout, line_y - top, &hit, x, y);
  }
  return hit;
}

// Splits the colour into brightness and two colour differences, raises the brightness to at least
// 140 and joins them again, so the tint is largely kept. Black becomes 0xFF8C8C8C, as 140 is 0x8C.
// The top byte of the result is 0xFF whatever the input had there.
uint32_t limit_dark_color(uint32_t color) {
  double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  double y = 0.299 * r + 0.587 * g + 0.114 * b;
  double cb = -0.1687 * r - 0.3313 * g + 0.5 * b + 128;
  double cr = 0.5 * r - 0.4187 * g - 0.0813 * b + 128;
  if (y < 140) y = 140;
  // Raised brightness can push a strong colour out of range: pure blue comes to about 365 and is
  // cut to 255. Fractions are dropped, so a bright colour may come back one lower in a channel.
  auto channel = [](double v) { return uint32_t(std::clamp(v, 0.0, 255.0)); };
  uint32_t red = channel(y + 1.402 * (cr - 128));
  uint32_t green = channel(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
  uint32_t blue = channel(y + 1.772 * (cb - 128));
  return 0xFF000000u | red | (green << 8) | (blue << 16);
}

}  // namespace tavrin
