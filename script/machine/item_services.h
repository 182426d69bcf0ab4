// script/machine/item_services.h: creating an object from an object item
// of the script's object, and giving an item to an avatar to wear.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/script_objects.h"

namespace tavrin::script {

// rezz_object_item's refusal of a bad name, a missing item or an item that
// is no object; the world's own refusals (-1 .. -4) are passed on.
constexpr int32_t rezz_item_refused = -11;

// Item types.
constexpr uint8_t item_type_texture = 1;
constexpr uint8_t item_type_object = 2;
constexpr uint8_t item_type_text = 4;
constexpr uint8_t item_type_animation = 7;
constexpr uint8_t item_type_shape = 9;

constexpr uint32_t give_simple_item_event_size = 80;

// Creates an object from the object item named `name` at `position` (x, y,
// z in 24.8 world form) turned by `rotation`, owned by the script's owner
// and with the script's object as its parent, through the world's rezz
// (its quota and rank checks): the new object's id, or a negative code.
int32_t rezz_object_item(builtin_call& call, const quat& rotation, const uint32_t position[3], script_text name);

// Gives the item named `name` (of `type`: texture, animation or shape) to
// the avatar to wear: 0, -1 after an error line; nothing is sent when the
// script may not act on the avatar or it is offline. For an animation an
// empty name removes the override (`extra` is its slot).
// The copy flag of an item given to `avatar`: bit 4 of the access flags
// of a worn object, or of a placed object the avatar owns; else bit 6.
uint8_t item_copy_flag(builtin_call& call, const uint8_t avatar[16]);

int32_t give_and_wear_item(builtin_call& call, const uint8_t avatar[16], script_text name, bool permanent, uint8_t type,
                           uint32_t extra);

}  // namespace tavrin::script
