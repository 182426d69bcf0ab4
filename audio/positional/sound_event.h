// audio/positional/sound_event.h: the 24-byte record that asks for a sound,
// as the client's sound queue holds it (the PLAY_SOUND event less its type,
// or the Import Sound window's test sound):
//
//   0  i32       object id: 0 the interface (test) sound at the listener,
//                negative an avatar attachment, positive an object
//   4  16 bytes  the sound container's signature (all zero: stop the test
//                sound)
//   20 u16       maximum distance, metres
//   22 byte      volume 0..255
//   23 byte      0
#pragma once
#include <array>
#include <cstdint>

#include "scene/resources/built_resources.h"

namespace tavrin {

constexpr uint32_t sound_event_size = 24;

namespace sound_event_field {
constexpr uint32_t object_id = 0, signature = 4, max_distance = 20, volume = 22;
}

struct sound_event {
  int32_t object_id = 0;
  resource_signature signature{};
  uint16_t max_distance = 0;
  uint8_t volume = 0;
};

sound_event read_sound_event(const uint8_t record[sound_event_size]);
std::array<uint8_t, sound_event_size> write_sound_event(const sound_event& event);

// The avatar session of an attachment's object id (top bit set).
inline uint32_t attachment_session(int32_t object_id) {
  return (uint32_t(object_id) - 0x80000000u) >> 8;
}

inline bool is_zero_signature(const resource_signature& s) {
  for (uint8_t b : s)
    if (b != 0) return false;
  return true;
}

}  // namespace tavrin
