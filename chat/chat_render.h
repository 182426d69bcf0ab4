// chat/chat_render.h: the conversation's text drawn in its drawing surface
// (control 200 of the conversation window).
//
// A stored line's formatted text is laid out into at most 20 sub-lines of
// the text area's width: runs of characters (or one blank) wrap as whole
// words, a word wider than the area is cut, markers change the font (one
// of the 17 chat fonts), the style flags and the colour, underline a link,
// and place an emoticon as a square of one line step. Measuring fills the
// line's sub-line heights; drawing walks the stored lines from the newest
// up, from the scroll position, and fills what is left with the background.
// A run inside the selection swaps the text and background colours.
//
// Pointing: the select modes walk the same layout and report the run under
// a point of the text area (its start, length and the link it belongs to);
// the window turns that into a selection and opens the link.
//
// Pictures (marker 8) take no room until the picture cache has them. A
// full redraw shows each animated picture's frame of the moment `now_ms`,
// lists it with its place (chat/animated_pictures.h) and arms the timer of
// the next frame change.
//
// Threads: the window thread, inside the conversation window's handler.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/chat_store.h"
#include "chat/conversation_layout.h"

namespace tavrin {

constexpr size_t chat_font_count = 17;
constexpr uint32_t chat_background = 0x3E3E3E;
constexpr int32_t chat_surface_id = 200;

// The face of chat font `index` (0..16).
const char* chat_font_name(size_t index);

enum class chat_render_mode { draw = 0, measure = 1, select_start = 2, select_drag = 3 };

// The run under the pointer.
struct chat_hit {
  bool found = false;
  int32_t line = 0, start = 0, length = 0;
  std::u16string link;  // the link's text when the run lies inside one
};

void measure_chat_line(chat_store& store, size_t line, const conversation_layout& layout);
void measure_all_chat_lines(chat_store& store, const conversation_layout& layout);
int32_t total_chat_height(const chat_store& store);
// Draws the text area at clock time `now_ms` and sets the scroll bar's
// range (control 300).
void draw_chat_lines(chat_store& store, const conversation_layout& layout, uint32_t now_ms = 0);
// The run at (x, y) of the text area (select_start or select_drag).
chat_hit hit_test_chat_lines(chat_store& store, const conversation_layout& layout, chat_render_mode mode, int32_t x,
                             int32_t y);

// The minimum brightness of chat colours: luminance at least 140.
uint32_t limit_dark_color(uint32_t color);

}  // namespace tavrin
