/*
 * Shows a caption, some text and an OK button in a window it paints itself, and holds the caller
 * in show() until that window is dismissed. show() sizes the box with measure_message_box, creates
 * a window whose messages go to box_procedure, then pumps messages until the shared box_state says
 * done. Painting goes through draw_message_box, which repeats the layout arithmetic of the
 * measuring step, so the two must change together. Without a main window, or on another thread
 * than the constructing one, the message goes to the fallback presenter or to stderr.
 */
#include "gui/message_box_window.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gfx2d/font.h"
#include "gui/gui_scale.h"
#include "winsys/input_check.h"

namespace tavrin {

namespace {

// Unscaled sizes: each use passes through gui_scale, so a new use must do the same or the layout
// drifts at other scales.
constexpr int32_t title_height = 20, margin = 12, line_gap = 2, button_width = 80, button_height = 24;
constexpr uint32_t face_color = 0xE0E0E0, title_color = 0xFF8080, dark = 0x000000, shadow = 0x808080,
                   light = 0xFFFFFF;
constexpr uint8_t vk_return = 0x0D, vk_escape = 0x1B, vk_space = 0x20;

// Measuring and drawing both take their font here, which keeps the computed widths equal to the
// drawn ones.
font box_font() { return open_font(make_font_record("Tahoma", gui_scale(16))); }

// Splits at '\n' and drops '\r', so CRLF text gives no stray characters. The result starts with
// one empty line and is never empty: "" gives one line, and "a\n" gives two.
std::vector<std::u16string> lines_of(std::string_view text) {
  std::vector<std::u16string> lines(1);
  for (char32_t code : utf8_code_points(std::string(text))) {
    if (code == '\n') {
      lines.emplace_back();
    } else if (code >= 0x10000) {
      // UTF-16 needs a surrogate pair here: 0x1F600 leaves v = 0xF600, giving 0xD83D and 0xDE00.
      char32_t v = code - 0x10000;
      lines.back().push_back(char16_t(0xD800 + (v >> 10)));
      lines.back().push_back(char16_t(0xDC00 + (v & 0x3FF)));
    } else if (code != '\r') {
      lines.back().push_back(char16_t(code));
    }
  }
  return lines;
}

// Cuts a caption to its first line, since the title bar has room for just one.
std::u16string line_of(std::string_view text) {
  std::vector<std::u16string> lines = lines_of(text);
  return lines.empty() ? std::u16string() : lines[0];
}

// Used for both drawing and click testing, so the visible button and its active area coincide.
// With scaling that changes nothing, a 200 x 116 box gives left 60, top 80, right 140, bottom 104.
rect button_rect(int32_t width, int32_t height) {
  int32_t w = gui_scale(button_width), h = gui_scale(button_height);
  int32_t left = (width - w) / 2, top = height - gui_scale(margin) - h;
  return {left, top, left + w, top + h};
}

// Right and bottom are exclusive, hence the - 1 on those edges. Passing light then dark makes the
// area look raised.
void draw_frame(paint_context& context, const rect& area, uint32_t outer, uint32_t inner) {
  draw_line(context, area.left, area.top, area.right - 1, area.top, outer);
  draw_line(context, area.left, area.top, area.left, area.bottom - 1, outer);
  draw_line(context, area.left, area.bottom - 1, area.right - 1, area.bottom - 1, inner);
  draw_line(context, area.right - 1, area.top, area.right - 1, area.bottom - 1, inner);
}

// Lives on the stack of show(); setting done is how the window procedure ends that function's
// loop.
struct box_state {
  std::string caption, text;
  bool done = false;
};

int64_t box_procedure(box_state& box, window_system& system, window_handle window, uint32_t message,
                      uint64_t wparam, int64_t lparam) {
  switch (message) {
    case msg_paint: {
      system.begin_paint(window);
      bgra_surface* target = system.surface(window);
      if (!target) return 0;
      surface canvas;
      canvas.width = target->width;
      canvas.height = target->height;
      // The pixels are lent to the canvas by swapping, which avoids a copy; they must be swapped
      // back after drawing, or the window's surface is left without its image.
      canvas.pixels.swap(target->pixels);
      draw_message_box(canvas, box.caption, box.text);
      target->pixels.swap(canvas.pixels);
      return 0;
    }
    case msg_nc_hit_test: {
      window_rect r = system.rect(window);
      if (!r.contains(lparam_x(lparam), lparam_y(lparam))) return hit_nowhere;
      // Reporting the title strip as caption lets the default handling treat it as a title bar;
      // the rest stays client area, where the button gets its clicks.
      return lparam_y(lparam) < r.top + gui_scale(title_height) ? hit_caption : hit_client;
    }
    case msg_key_down:
      if (wparam == vk_return || wparam == vk_escape || wparam == vk_space) box.done = true;
      return 0;
    case msg_lbutton_up: {
      window_rect r = system.rect(window);
      rect button = button_rect(r.width(), r.height());
      int32_t x = lparam_x(lparam), y = lparam_y(lparam);
      if (x >= button.left && x < button.right && y >= button.top && y < button.bottom) box.done = true;
      return 0;
    }
    case msg_close:
      // Only the flag is set; show() destroys the window once its loop ends.
      box.done = true;
      return 0;
    default:
      return system.default_procedure(window, message, wparam, lparam);
  }
}

}  // namespace

message_box_size measure_message_box(std::string_view caption, std::string_view text) {
  font f = box_font();
  // The caption gets two margins here and two more below, while text lines get only the latter
  // two.
  int32_t widest = text_width(f, line_of(caption)) + 2 * gui_scale(margin);
  std::vector<std::u16string> lines = lines_of(text);
  for (const std::u16string& line : lines) widest = std::max(widest, text_width(f, line));
  int32_t line_height = font_text_height(f) + gui_scale(line_gap);
  message_box_size size;
  size.width = std::max(widest + 2 * gui_scale(margin), gui_scale(200));
  // From top to bottom: title, margin, lines, margin, button, margin. Unscaled, two lines of 18
  // pixels give 20 + 12 + 36 + 12 + 24 + 12 = 116.
  size.height = gui_scale(title_height) + gui_scale(margin) + int32_t(lines.size()) * line_height + gui_scale(margin) +
                gui_scale(button_height) + gui_scale(margin);
  return size;
}

void draw_message_box(surface& target, std::string_view caption, std::string_view text) {
  paint_context context = make_paint_context(target);
  int32_t w = target.width, h = target.height;
  font f = box_font();
  fill_rect(context, {0, 0, w, h}, face_color);
  fill_rect(context, {0, 0, w, gui_scale(title_height)}, title_color);
  int32_t title_top = (gui_scale(title_height) - font_text_height(f)) / 2;
  draw_text(context, f, gui_scale(margin) / 2, title_top, line_of(caption), dark);
  draw_frame(context, {0, 0, w, h}, light, dark);
  int32_t y = gui_scale(title_height) + gui_scale(margin);
  for (const std::u16string& line : lines_of(text)) {
    draw_text(context, f, gui_scale(margin), y, line, dark);
    // The same step as line_height in measure_message_box; a larger one here would push the last
    // lines into the button.
    y += font_text_height(f) + gui_scale(line_gap);
  }
  rect button = button_rect(w, h);
  draw_frame(context, button, light, shadow);
  std::u16string ok = u"OK";
  int32_t ok_x = button.left + (button.right - button.left - text_width(f, ok)) / 2;
  int32_t ok_y = button.top + (button.bottom - button.top - font_text_height(f)) / 2;
  draw_text(context, f, ok_x, ok_y, ok, dark);
}

// The constructing thread is recorded as the window thread, so construct this object on the thread
// that pumps the messages.
message_box_window::message_box_window(window_system& system, message_box_presenter* fallback)
    : system_(system), fallback_(fallback), window_thread_(std::this_thread::get_id()) {}

void message_box_window::show(std::string_view caption, std::string_view text) {
  window_handle main = system_.main_window();
  bool on_window_thread = std::this_thread::get_id() == window_thread_;
  if (!main || !on_window_thread) {
    if (fallback_)
      fallback_->show(caption, text);
    else
      std::fprintf(stderr, "%.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()), text.data());
    return;
  }
  box_state box{std::string(caption), std::string(text), false};
  message_box_size size = measure_message_box(caption, text);
  window_rect area = system_.rect(main);
  window_spec spec;
  // box is captured by reference, so the window must be destroyed before this function returns.
  spec.procedure = [&box](window_system& ws, window_handle window, uint32_t message, uint64_t wparam,
                          int64_t lparam) { return box_procedure(box, ws, window, message, wparam, lparam); };
  // Centres the box within the main window's size; a box larger than that starts at 0 instead of a
  // negative position.
  int32_t left = std::max(0, (area.width() - size.width) / 2), top = std::max(0, (area.height() - size.height) / 2);
  spec.rect = {left, top, left + size.width, top + size.height};
  spec.visible = true;
  // Read before the new window exists, so that it names the window to reactivate afterwards.
  window_handle previous_active = system_.active_window();
  window_handle window = system_.create_window(spec);
  if (!window) return;
  system_.set_active_window(window);
  queued_message message;
  bool quit = false;
  // A nested loop: messages for other windows are dispatched too, so their handlers can run while
  // show() waits.
  while (!box.done) {
    if (!system_.get_message(message)) {
      quit = true;
      break;
    }
    system_.dispatch(message);
  }
  system_.destroy_window(window);
  // A handler run by the loop may have destroyed that window meanwhile, hence the second check.
  if (previous_active && system_.is_window(previous_active)) system_.set_active_window(previous_active);
  // The nested loop consumed the quit message, so it is posted again for the outer loop to end as
  // well.
  if (quit) system_.post_quit(0);
}

}  // namespace tavrin
