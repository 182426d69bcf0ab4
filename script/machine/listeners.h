// script/machine/listeners.h: scripts that hear public chat lines (LISTEN
// events): their LISTENERS2 rows and the drain of the chat relay's lines
// on every channel-6 tick.
//
// Objects on land hear the lines said in their area and the eight around
// it (the grid wraps at its edges), within the listener's and the line's
// range; worn objects hear the lines of the sessions in range, and the
// speaker's own worn objects always hear the speaker. The text must match
// the listener's filter ('*' any run, '?' one character, case-sensitive),
// and a speaker banned in the domain of the listener's area is not heard.
//
// Threads: the channel-6 thread inside its transaction (the start of a
// script included).
#pragma once
#include <cstdint>
#include <string_view>

#include "server/core/tables/layout_listeners2.h"

namespace tavrin {

constexpr uint32_t listener_range_offset = 14;   // f32
constexpr uint32_t listener_filter_offset = 18;  // 128 UTF-16 units
constexpr uint32_t listener_filter_units = 128;
constexpr int32_t land_listener_session = 0x7FFFFFFF;
constexpr int32_t script_event_listen = 7;
// Longest text a script hears, in UTF-16 units.
constexpr uint32_t listen_text_max_units = 1024;

// Inserts the script's listener: range 256 m, filter "*".
void add_default_listener(const uint8_t* item_row);
// Deletes it (a missing row is no error).
void delete_listener(const uint8_t* item_row);

// One line heard by one listener: the LISTEN event for its script when it
// runs and handles it.
void deliver_listen_line(const uint8_t listener[listeners2_row_size],
                         const uint8_t speaker[16], const uint32_t position[3], float range,
                         std::u16string_view text, bool skip_distance_test);

// The tick step: every pending chat line to its listeners.
void treat_listen_lines();

}  // namespace tavrin
