// server/services/chat_relay.h: public chat lines (channel 3): the flood rule,
// the sessions in range, the ban rules, the journal line and the lines
// handed to the scripts.
//
// treat_request_send_public_chat_line runs on the channel-3 thread, the
// only one that touches the flood table. relay_chat_line_to_nearby takes
// the session lock to read the neighbours and releases it before it
// measures distances, which may read the database: its caller must not
// hold the session lock. The chat lines for scripts have their own lock and
// are taken all at once on each channel-6 tick (deliver_chat_lines_to_scripts:
// by the script machine, or dropped while there is none); at most 4096 wait,
// the oldest going first when another arrives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/str_desc.h"
#include "protocol/jobs_chat.h"

namespace tavrin {

constexpr uint32_t chat_request_header = request_send_public_chat_line::head_size;
constexpr uint32_t chat_request_max = 1048;
constexpr uint32_t chat_text_max_units = 512;
constexpr uint32_t chat_hearers_max_units = 1136;
constexpr uint32_t chat_range_margin = 20;
constexpr uint32_t script_chat_lines_max = 4096;

struct chat_flood_record {
  uint32_t window_start = 0;  // millisecond tick
  uint32_t lines_in_window = 0;
  uint8_t flooding = 0;
};
chat_flood_record& chat_flood_table(uint32_t slot);

struct script_chat_line {
  uint8_t signature[16] = {};
  uint8_t position[12] = {};
  float range = 0;
  std::u16string text;
  bool has_recipients = false;
  std::vector<uint32_t> recipients;  // session slots
};

int32_t treat_request_send_public_chat_line(uint8_t channel, uint32_t session, uint32_t size,
                                            const uint8_t* job);

// Fills sessions (capacity entries, zeroed first) with the slots whose
// avatars lie within range metres of the sender's avatar or of position;
// count: how many.
void relay_chat_line_to_nearby(uint32_t session, const uint8_t position[12], uint32_t range,
                               uint32_t capacity, uint32_t* sessions, uint32_t& count,
                               bool from_object);

void queue_chat_line_for_scripts(const uint8_t signature[16], const uint8_t position[12],
                                 float range, str16_desc text);
void queue_heard_chat_line_for_scripts(const uint8_t signature[16], const uint8_t position[12],
                                       float range, str16_desc text, uint32_t count,
                                       const uint32_t* sessions);
// The whole list of lines for scripts (the list becomes empty).
// take_dropped_script_chat_lines: how many lines the limit dropped since
// the last call.
uint32_t take_dropped_script_chat_lines();
std::vector<script_chat_line> take_script_chat_lines();

// The text as the journal shows it: codes dropped, pictures as "{PIC}",
// at most 512 units.
std::u16string clean_chat_text(str16_desc text);

}  // namespace tavrin
