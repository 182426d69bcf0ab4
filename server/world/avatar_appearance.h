// server/world/avatar_appearance.h: how each avatar looks to the others:
// one avatar_appearance_record per connection slot, zeroed when a user logs
// in on the slot.
//
// A record holds the animations the avatar plays, its six skins and its
// shape, the nine animation overrides, the personal animation, the 32 worn
// objects and the webcam state. The webcam requests of channel 4 write the
// webcam fields; the rest belongs to the appearance and attachment requests
// of channel 6.
//
// Threads: every record is guarded by the session lock (session_lock(),
// server/core/sessions.h); appearance_of requires it held, the other calls
// take it themselves.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t max_played_animations = 30;
constexpr uint32_t skin_slot_count = 6;
constexpr uint32_t override_slot_count = 9;
constexpr uint32_t attachment_slot_count = 32;
constexpr uint32_t attachment_animation_count = 4;
constexpr uint32_t attachment_animation_size = 32;

// An animation the avatar plays (container kind 7).
struct played_animation {
  uint8_t signature[16] = {};
  uint8_t loop = 0;        // non-zero: plays until stopped
  uint32_t end_tick = 0;   // tick count (ms) at which a non-looping one ends
  uint32_t source = 0;     // object or attachment (bit 31) whose script started it
};

// One of the replacements for the standard animations. The effective
// animation is script_override when it is not null, else user_override.
struct animation_override {
  uint8_t flag = 0;  // 1 once the slot was ever set
  uint8_t user_override[16] = {};
  uint32_t script_source = 0;  // object whose script set script_override; 0 none
  uint8_t script_override[16] = {};
};

// The personal animation: 0 none, 1 plays animation_a alone, 2 asked the
// partner for consent, 3 plays animation_a while the partner plays
// animation_b, 4 partner of a state-3 avatar.
enum personal_state : uint32_t {
  personal_none = 0,
  personal_alone = 1,
  personal_asking = 2,
  personal_together = 3,
  personal_partner = 4,
};
struct personal_animation {
  uint32_t state = personal_none;
  uint16_t partner = 0;  // session id; its low 10 bits name the partner's slot
  uint8_t animation_a[16] = {};
  uint8_t animation_b[16] = {};
  uint8_t timer_on = 0;
  uint32_t deadline = 0;  // tick count (ms)
};

// What a script changed on one mesh part of a worn object.
struct attachment_part_change {
  uint8_t changed = 0;
  uint8_t unsent = 0;
  uint8_t position[15] = {};
  uint8_t options[32] = {};
  uint8_t particle[16] = {};  // container kind 10
  uint8_t texture[16] = {};   // container kind 1
};

// A worn object (an object container, kind 2).
struct attachment_slot {
  uint8_t in_use = 0;
  uint8_t object[16] = {};
  uint8_t name[32] = {};
  uint16_t owner_day = 0;
  uint32_t part_count = 0;
  uint16_t attributes = 0;
  uint32_t notify_id = 0;
  std::vector<attachment_part_change> changes;  // only for objects with a script
  uint8_t animation_on = 0;
  uint8_t animations[attachment_animation_count][attachment_animation_size] = {};
};

struct avatar_appearance_record {
  uint32_t animation_count = 0;
  played_animation animations[max_played_animations];
  uint8_t skins[skin_slot_count][16] = {};  // pictures, container kind 1
  uint8_t skin_pending[skin_slot_count] = {};
  uint8_t shape[16] = {};  // container kind 9
  animation_override overrides[override_slot_count];
  uint8_t override_pending[override_slot_count] = {};
  personal_animation personal;
  attachment_slot attachments[attachment_slot_count];
  uint8_t webcam_on = 0;
  uint8_t webcam_announced = 0;  // 1 once the session announced its webcam state
  uint8_t all_clothes_sent = 0;
  uint8_t clothes_ready = 0;
  uint8_t clothes_waiters = 0;
};

// The record of a slot (0..1023); the caller holds the session lock.
avatar_appearance_record& appearance_of(uint32_t slot);

// A user logs in on the slot: its record starts afresh. (The flag that the
// login hands over is not kept.)
void reset_avatar_appearance_record(uint32_t slot, uint8_t flag);

// The webcam state the session announced: on (0 or 1), and announced.
void set_webcam_appearance(uint32_t slot, bool on);
// Whether the session's webcam is on.
bool is_webcam_on(uint32_t slot);

}  // namespace tavrin
