// chat/avatar_timed_entries.h: one timed entry per avatar the client hears
// about (at most 2048): its latest move record and, once it has gone, 60
// seconds counted down (one step at least 1000 ms after the previous)
// before the entry goes. update_timed_entries drains the client core's
// avatar queue, and every move of more than half a millimetre is reported
// to the people list (variant 0 with the move's pose); a departure is
// reported once (variant 1).
//
// This is the chat edition's form: no colliders, no seats and no avatar
// display (the scene's steps that need them are not part of it).
//
// Threads: the frame step's thread only.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace tavrin {

constexpr size_t timed_entry_capacity = 2048;
constexpr int32_t timed_entry_lifetime = 60;
constexpr uint32_t timed_entry_countdown_ms = 1000;

struct timed_entry {
  uint16_t key = 0;
  bool dying = false;
  int32_t lifetime = 0;
  std::array<uint8_t, 36> move{};
  std::array<uint32_t, 3> reported{0, 0, 0x80000000u};
};

void update_timed_entries(uint32_t now_ms);
std::optional<timed_entry> find_timed_entry(uint16_t key);
size_t timed_entry_count();
void reset_timed_entry_table();

}  // namespace tavrin
