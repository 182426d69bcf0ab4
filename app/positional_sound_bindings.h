// app/positional_sound_bindings.h: the positional mixer bound into the
// client: its world (the camera as the listener and its orientation as the
// ears, the objects in view for object sounds, the own avatar for its
// attachments' sounds), its frame step in the draw schedule and in the
// client core's hidden and chat rounds, its module reset steps, its sound
// records from the scene's resource cache, and the domain names the Active
// Sounds window asked for. The scene's object sounds loop as ambient sounds
// (one attachment per user of the scene's record) and its played sounds go
// through the sound queue; a sound's object gets the scene's has-sound
// byte, and each processed event a marker for the scripts window.
//
// Left as they are for now: other avatars are not placed (their
// attachments' sounds are dropped).
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "audio/positional/sound_slots.h"
#include "scene/movement/position_record.h"

namespace tavrin {

void bind_positional_sounds();

// The 24.8 place of a record (x east, y north, z height); none when a
// coordinate is not finite.
std::optional<sound_place> sound_place_of(const position_record& record);

}  // namespace tavrin
