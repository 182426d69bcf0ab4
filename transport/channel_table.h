// transport/channel_table.h: the fixed properties of the eight channels.
// Both programs use the same table; the ring layout of the ring store is
// computed from it. Constant data, any thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t channel_count = 8;
constexpr uint32_t max_connections = 1024;
// Stream bytes one job costs beyond its own size (length, flag byte, MAC).
constexpr uint32_t job_framing_overhead = 13;

struct channel_properties {
  uint32_t max_job_size;
  uint32_t ring_size;  // each direction; a power of two
  bool reliable;       // channels 0 and 1 lose data instead of resending it
  bool encrypted;      // channel 7 may be switched off per connection
};

constexpr channel_properties channel_table[channel_count] = {
    {512, 1048576, false, false},
    {512, 4096, false, true},
    {1049600, 2097152, true, true},
    {2048, 262144, true, true},
    {1049600, 2097152, true, true},
    {1011, 1024, true, true},
    {16777203, 33554432, true, true},
    {16777203, 33554432, true, true},
};

constexpr bool channel_table_is_sound() {
  for (const channel_properties& c : channel_table) {
    if (c.ring_size == 0 || (c.ring_size & (c.ring_size - 1)) != 0) return false;
    if (c.ring_size < c.max_job_size + job_framing_overhead) return false;
  }
  return true;
}
static_assert(channel_table_is_sound(), "every ring is a power of two that holds its largest job");

}  // namespace tavrin
