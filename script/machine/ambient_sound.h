// script/machine/ambient_sound.h: the sound a placed object keeps playing
// for the avatars around it, held in its row.
//
// A sound record is 20 bytes: the sound container's signature (16 bytes),
// the radius in whole metres (u16), the volume x 255 (u8) and a zero byte.
// An all-zero record means no ambient sound.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

namespace tavrin::script {

constexpr uint32_t sound_record_size = 20;

// Stores the record as the object's ambient sound: the old sound's
// container reference is released and the new one's taken, the row is
// written with a new stamp and the object is sent to its area. False when
// the object has no row.
bool set_ambient_sound(const uint8_t record[sound_record_size], uint32_t object_id);

}  // namespace tavrin::script
