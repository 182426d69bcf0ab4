// server/world/appearance_events.h: the channel-2 events that tell clients
// how an avatar looks, each built into a fixed-size byte array
// (little-endian; the avatar named by its session id).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"
#include "transport/job_types.h"

namespace tavrin {

// EVENT_TYPE_STOP_ALL_ANIMATIONS: +4 u16 id.
inline std::array<uint8_t, 6> stop_all_animations_event(uint16_t id) {
  std::array<uint8_t, 6> e{};
  put_u32le(e.data(), EVENT_TYPE_STOP_ALL_ANIMATIONS);
  put_u16le(e.data() + 4, id);
  return e;
}

// EVENT_TYPE_START_STOP_ANIMATION: +4 u16 id; +6 signature; +22 mode.
inline std::array<uint8_t, 23> start_stop_animation_event(uint16_t id, const uint8_t signature[16],
                                                          uint8_t mode) {
  std::array<uint8_t, 23> e{};
  put_u32le(e.data(), EVENT_TYPE_START_STOP_ANIMATION);
  put_u16le(e.data() + 4, id);
  std::memcpy(e.data() + 6, signature, 16);
  e[22] = mode;
  return e;
}

// EVENT_TYPE_NEW_SKIN: +4 u16 id; +6 u32 skin slot; +10 picture signature.
inline std::array<uint8_t, 26> new_skin_event(uint16_t id, uint32_t slot,
                                              const uint8_t picture[16]) {
  std::array<uint8_t, 26> e{};
  put_u32le(e.data(), EVENT_TYPE_NEW_SKIN);
  put_u16le(e.data() + 4, id);
  put_u32le(e.data() + 6, slot);
  std::memcpy(e.data() + 10, picture, 16);
  return e;
}

// EVENT_TYPE_NEW_SHAPE: +4 u16 id; +6 shape signature.
inline std::array<uint8_t, 22> new_shape_event(uint16_t id, const uint8_t shape[16]) {
  std::array<uint8_t, 22> e{};
  put_u32le(e.data(), EVENT_TYPE_NEW_SHAPE);
  put_u16le(e.data() + 4, id);
  std::memcpy(e.data() + 6, shape, 16);
  return e;
}

// EVENT_TYPE_NEW_ANIMATION_OVERRIDE: +4 u16 id; +6 u32 override slot;
// +10 effective signature.
inline std::array<uint8_t, 26> new_override_event(uint16_t id, uint32_t k,
                                                  const uint8_t animation[16]) {
  std::array<uint8_t, 26> e{};
  put_u32le(e.data(), EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  put_u16le(e.data() + 4, id);
  put_u32le(e.data() + 6, k);
  std::memcpy(e.data() + 10, animation, 16);
  return e;
}

// EVENT_TYPE_WEBCAM_AVAILABLE: +4 u16 id; +6 webcam_on.
inline std::array<uint8_t, 7> webcam_available_event(uint16_t id, uint8_t on) {
  std::array<uint8_t, 7> e{};
  put_u32le(e.data(), EVENT_TYPE_WEBCAM_AVAILABLE);
  put_u16le(e.data() + 4, id);
  e[6] = on;
  return e;
}

}  // namespace tavrin
