// chat/chat_store.h: the conversation's store of at most 1000 heard lines
// and the formatting of a stored line into the text that is drawn.
//
//   store_chat_line     appends a received record (the oldest line goes
//                       when 1000 are stored, a selection moving with its
//                       lines), encodes its text with links, stamps it
//                       "[hh:mm]", names its speaker and formats it
//   format_chat_line    the drawn text: "[hh:mm] name : words", the italic
//                       action lines ("/me ", ":" and a letter, whispers,
//                       shouts), "[blocked]" and the flood notice
//   refresh_chat_lines  a session's information arrived or its blocking
//                       changed: its lines are named and formatted again
//   clear_chat_text     the menu's Clear Text: only what others said in
//                       the last 4 seconds after the user's own line stays
//   release_chat_store  the window's close: everything goes
//
// Speakers whose information is unknown are named "?????" and their
// information is asked of the server; names of other sessions are hidden
// behind the anonymous names when the rights or powers hold bit 0x10.
//
// Threads: the window thread only (the facts and the block list have their
// own locks).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/chat_intake.h"

namespace tavrin {

constexpr size_t chat_store_capacity = 1000;
constexpr size_t chat_max_sub_lines = 20;
constexpr size_t chat_formatted_capacity = 2146;
constexpr uint32_t chat_clear_keep_ms = 4000;

enum chat_line_kind : int32_t {
  line_from_avatar = 0,
  line_from_object = 1,
  line_from_attachment = 2,
  line_flood_notice = 3,
};

struct chat_line {
  int32_t kind = 0;
  uint16_t session = 0;
  int32_t object_id = 0;
  std::array<uint8_t, 32> sender_name{};
  std::u16string text;  // encoded
  std::array<char16_t, 8> time_text{};
  uint32_t received_tick = 0;
  std::array<uint8_t, 16> avatar_key{};
  uint8_t blocked = 0;
  std::array<uint8_t, 104> avatar_names{};
  std::u16string formatted;
  std::array<int32_t, chat_max_sub_lines> sub_line_heights{};
  int32_t sub_line_count = 0;
  int32_t height = 0;
  int32_t font = 0;
  int32_t flags = 0;
  uint32_t color = 0;
  int32_t volume = 0;
};

// A selection runs from one position of a line's formatted text to one of
// another (line indexes into the store; the last position is not included).
// The anchor is the run first pressed; dragging selects from it to the run
// under the pointer.
struct chat_selection {
  bool active = false;
  int32_t first_line = 0, first_char = 0;
  int32_t last_line = 0, last_char = 0;
  bool anchored = false;
  int32_t anchor_line = 0, anchor_char = 0;
  int32_t anchor_end_line = 0, anchor_end_char = 0;
};

struct chat_store {
  std::vector<chat_line> lines;  // index 0 the oldest
  chat_selection selection;
  bool follow_end = true;
  int32_t scroll_position = 0;
  int32_t total_height = 0;
};

// The wall clock of a stored line.
struct chat_clock {
  int32_t hour = 0, minute = 0;
  uint32_t tick = 0;
};

void store_chat_line(chat_store& store, chat_event_record record, const chat_clock& now);
void format_chat_line(chat_line& line, std::u16string_view speaker_name);
bool refresh_chat_lines(chat_store& store, uint16_t session);
void clear_chat_text(chat_store& store, uint32_t now_tick);
void release_chat_store(chat_store& store);

// The words of the action lines, in the interface language.
std::u16string_view whisper_word();
std::u16string_view shout_word();

}  // namespace tavrin
