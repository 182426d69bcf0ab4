// script/machine/object_animations.h: the animations that scripts play on
// avatars and on their own objects.
//
// An avatar keeps a list of at most 30 played animations (the world's
// appearance record); every start and stop goes to the avatar's session
// and the sessions around it. An object has four animation slots of 32
// bytes: in its attachment slot when worn, in its OASh row when placed,
// where each held animation holds one reference on its container.
//
// Threads: the channel-6 thread, inside the script run's transaction and
// without the session lock.
#pragma once
#include <cstdint>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin::script {

constexpr uint32_t object_animation_slot_count = 4;
constexpr uint32_t object_animation_slot_size = 32;
constexpr uint32_t object_animation_slots_size = object_animation_slot_count * object_animation_slot_size;

// No object started the avatar's animation.
constexpr int32_t no_animation_source = -1;

// Starts or stops the animation on the avatar of the session slot and
// tells the slot and its nearby sessions (EVENT_TYPE_START_STOP_ANIMATION).
// A full list, or a stop of an animation that this source does not play,
// changes and sends nothing.
void avatar_animation(const uint8_t signature[16], uint32_t slot, bool start, int32_t object_id);
// Whether the avatar plays the animation, whoever started it.
bool avatar_animation_active(uint32_t slot, const uint8_t signature[16]);

// The worn object `attachment_id` starts or stops the animation in its
// slots; its four slots then go to the wearer and those near, changed or not.
void worn_object_animation(const uint8_t signature[16], bool start, uint32_t attachment_id);
bool worn_object_animation_active(uint32_t attachment_id, const uint8_t signature[16]);

// The placed object's OASh row after a start or stop at `stamp`; `changed`
// tells whether a slot changed, `has_animations` is the record's byte,
// brought up to date.
void placed_object_animation(bool& changed, uint8_t& has_animations, bool start, const uint8_t signature[16],
                             time_stamp stamp, uint32_t object_id);
// The placed object's animation state read from its record's byte and its
// OASh row at `now`.
bool placed_object_animation_active(const uint8_t record[object_row_size], const uint8_t signature[16],
                                    time_stamp now);

// Slots (32 bytes each) --------------------------------------------------
// A slot is finished when it is active, does not loop and its start +
// duration x 10,000 lies before `now`.
bool animation_slot_finished(const uint8_t* slot, time_stamp now);
// Whether an active slot holds the animation and is not finished at `now`.
bool animation_slots_active(const uint8_t* slots, const uint8_t signature[16], time_stamp now);

}  // namespace tavrin::script
