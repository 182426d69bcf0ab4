// audio/active_sounds/active_sound_rows.h: the lines of the Active Sounds
// window, one per sound source the scene met while drawing.
//
//   fill_active_sounds_rows   completes a row's names: its domain's from the
//                             domain name cache (asked once per domain), the
//                             object's and its owner's from the client's
//                             tables (asked from the server once)
//   format_active_sound_row   the fixed-width line
//   sort_active_sounds        a click on column c (0 "Dist" .. 6 "Object
//                             Name"): the window's order of its rows
//   find/add/clear_domain_names  the domain name cache (its own lock: the
//                             reply handler fills it on the channel-4 thread)
//
// What the rows need of the client (its tables and the server) comes
// through hooks the program's assembly binds. Rows are used on the window
// thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/active_sounds/list_sorting.h"

namespace tavrin {

constexpr uint32_t active_sound_name_length = 32;

struct active_sound_row {
  int32_t object_id = 0;  // 0 interface sound, negative attachment, positive object
  uint8_t area_x = 0, area_y = 0;
  uint16_t object_number = 0;
  float distance = 0;   // millimetres
  uint32_t radius = 0;  // metres
  uint8_t owner_requested = 0, object_requested = 0;
  std::u16string domain_name;  // at most 32 units each
  std::u16string owner_name;
  std::string object_name;     // 8-bit
};

struct domain_name_entry {
  uint32_t domain_id = 0;
  bool name_present = false;
  std::u16string name;
};

bool find_domain_name(domain_name_entry& entry, uint32_t domain_id);
void add_domain_name(const domain_name_entry& entry);
void clear_domain_names();

struct cached_object_names {
  std::string name;   // empty: nameless
  uint32_t owner = 0;
};

struct active_sounds_hooks {
  // The client's domain table: the domain of an area.
  std::function<std::optional<uint32_t>(uint8_t x, uint8_t y)> domain_of_area;
  // The client's 8-byte server identity and the job sender.
  std::function<std::array<uint8_t, 8>()> server_identity;
  std::function<void(uint8_t channel, const std::vector<uint8_t>& job)> put_job;
  // The object's cached row (index "nr") and the server question for it.
  std::function<std::optional<cached_object_names>(uint8_t x, uint8_t y, uint16_t number)> cached_object;
  std::function<void(uint8_t x, uint8_t y, uint16_t number)> ask_object;
  // A user's full name (name and alias) when known, and the question for it.
  std::function<std::optional<std::u16string>(uint32_t owner)> owner_full_name;
  std::function<void(uint32_t owner)> ask_owner;
  // An avatar session's name and full name when known, and the question
  // (REQUEST_TYPE_GET_AVATAR_BASIC_INFO).
  std::function<std::optional<std::u16string>(uint32_t session)> avatar_name;
  std::function<std::optional<std::u16string>(uint32_t session)> avatar_full_name;
  std::function<void(uint32_t session)> ask_avatar;
};

void set_active_sounds_hooks(active_sounds_hooks hooks);

void fill_active_sounds_rows(active_sound_row& row);
std::u16string format_active_sound_row(const active_sound_row& row);

// The window's sorting state (reset when it opens) and its sort: the row
// order, or none when the list does not hold one line per row.
list_sort_state& active_sounds_sort_state();
std::optional<std::vector<uint32_t>> sort_active_sounds(const std::vector<active_sound_row>& rows,
                                                        uint32_t list_lines, int32_t column);
int32_t compare_active_sound_column(const std::vector<active_sound_row>& rows, int32_t column, uint32_t a,
                                    uint32_t b);

}  // namespace tavrin
