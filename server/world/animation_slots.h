// server/world/animation_slots.h: the animations an avatar plays and its
// animation overrides, as the others see them (channel 2).
//
// The played list holds at most 30 entries in start order; a non-looping
// entry ends at its end tick. An override slot's effective animation is
// the script's override when set, else the user's.
//
// Threads: the channel-6 thread. The calls take the session lock around
// the record themselves and send with it released; read_animation_info
// runs its own transaction, so its caller holds neither the session lock
// nor a transaction.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

// Start, stop or only load an animation (EVENT_TYPE_START_STOP_ANIMATION).
enum animation_mode : uint8_t { animation_load = 0, animation_start = 1, animation_stop = 2 };

// Stops every animation that no attachment started.
constexpr uint32_t every_non_attachment_source = 0xFFFFFFFFu;

// Channel-2 events to the slot's nearby sessions (not to the slot itself).
void send_to_nearby(uint32_t slot, const uint8_t* event, uint32_t size);
// The same event to the slot itself, then to its nearby sessions.
void send_to_self_and_nearby(uint32_t slot, const uint8_t* event, uint32_t size);

// EVENT_TYPE_START_STOP_ANIMATION {slot's session id, signature, mode} to the
// slot itself (when to_self) and its nearby sessions; for a start or a stop
// the slot's stop menu is then shown (EVENT_TYPE_SHOW_STOP_MENU {1}).
void send_start_stop_animation(uint32_t slot, uint8_t mode, const uint8_t signature[16],
                               bool to_self);
// EVENT_TYPE_SHOW_STOP_MENU {show} to the slot.
void send_show_stop_menu(uint32_t slot, uint8_t show);

// Drops the non-looping entries whose end tick has come (now - end as a
// u32 below 1,000,000,000), closing the gaps.
void update_animation_slots(avatar_appearance_record& record, uint32_t now);

// Stops (tells the slot and its nearby sessions) and removes every entry
// started by source; every_non_attachment_source stops the entries whose
// source has no attachment bit.
void stop_animations_of_source(uint32_t slot, uint32_t source, uint32_t now = tick_count_ms());

// Sets override slot k (0..8): source 0 is the user's override, any other
// the object whose script overrides it (a null signature clears the
// script's override). When the effective animation changes, the slot and
// then its nearby sessions get EVENT_TYPE_NEW_ANIMATION_OVERRIDE.
void set_animation_override(uint32_t slot, uint32_t k, const uint8_t signature[16],
                            uint32_t source);

// Override slots 0..4 set by source's script fall back to the user's
// override, which is sent again to the slot and its nearby sessions.
void restore_script_overrides(uint32_t slot, uint32_t source);

// The effective animation of override slot k.
const uint8_t* effective_override(const animation_override& o);

// Duration (ms) and loop flag of an animation container (kind 7). A null
// signature loops for ever; a container whose level 0 is not stored, or
// with an unknown format or a short header, counts as {0, no loop} with a
// trace line.
struct animation_info {
  uint32_t duration = 0;
  uint8_t loop = 0;
};
animation_info read_animation_info(const uint8_t signature[16]);
// The same inside the caller's transaction (the script machine's runs).
animation_info read_animation_info_in_transaction(const uint8_t signature[16]);
// The same from the container's bytes (no database).
animation_info decode_animation_info(const uint8_t* content, uint32_t length);

}  // namespace tavrin
