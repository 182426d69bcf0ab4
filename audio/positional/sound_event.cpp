/*
 * Converts sound events between the queue's 24-byte record and the sound_event struct. Numbers are
 * handled byte by byte, so the layout does not depend on the machine's byte order or alignment.
 * Both functions use the same field offsets, and a written record reads back to equal values.
 */
#include "audio/positional/sound_event.h"

#include <cstring>

namespace tavrin {

sound_event read_sound_event(const uint8_t record[sound_event_size]) {
  sound_event event;
  uint32_t id = 0;
  // Goes from the top byte down: bytes 01 02 00 00 give 0x0201.
  for (int i = 3; i >= 0; --i) id = id << 8 | record[sound_event_field::object_id + i];
  event.object_id = int32_t(id);
  std::memcpy(event.signature.data(), record + sound_event_field::signature, event.signature.size());
  event.max_distance = uint16_t(record[sound_event_field::max_distance] | record[sound_event_field::max_distance + 1] << 8);
  event.volume = record[sound_event_field::volume];
  return event;
}

std::array<uint8_t, sound_event_size> write_sound_event(const sound_event& event) {
  // Zero-filled, which leaves byte 23 as 0.
  std::array<uint8_t, sound_event_size> record{};
  for (int i = 0; i < 4; ++i) record[sound_event_field::object_id + i] = uint8_t(uint32_t(event.object_id) >> (8 * i));
  std::memcpy(record.data() + sound_event_field::signature, event.signature.data(), event.signature.size());
  record[sound_event_field::max_distance] = uint8_t(event.max_distance);
  record[sound_event_field::max_distance + 1] = uint8_t(event.max_distance >> 8);
  record[sound_event_field::volume] = event.volume;
  return record;
}

}  // namespace tavrin
