// ui/place_permissions.h: what the place where the own avatar stands allows
// the user: the webcam. The flag is reworked whenever the avatar's area key
// or the information of its owner domain changes, through the client core's
// land information refresh (client/core/domain_table.h's land window hooks).
//
//   webcams_allowed_here     set: the toolbar's webcam icons and the webcam
//                            commands are offered
//   set_webcams_allowed      a running user webcam is turned off (the webcam
//                            module reset) when webcams are no longer
//                            allowed; then the flag. The chat edition's
//                            toolbar is told to redraw (notification 100)
//                            when the flag changes
//   webcams_allowed_by       the rule, from the area key {owner domain u32,
//                            look domain u32, kind byte (1 land)} and the
//                            owner's 11 option bytes (bytes 5..15 of its
//                            entry): sea and free land allow nothing; land
//                            of a domain whose information arrived allows
//                            webcams when its byte 7 is set and its byte 14
//                            (blocked) is clear; an owner whose information
//                            has not arrived gives no answer
//   update_avatar_domain     the avatar's place changed or its owner's
//                            information arrived: the rule on the avatar's
//                            area now (the webcam permission, so far); no
//                            answer changes nothing (the information's
//                            arrival runs it again)
//   bind_place_permissions   installs the update as the land information
//                            refresh of the client core
//
// Threads: any thread (the channel threads, the scene and the window
// thread); the flag is atomic.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace tavrin {

bool webcams_allowed_here();
void set_webcams_allowed(bool allowed);

// `options` is null when the owner's information has not arrived.
std::optional<bool> webcams_allowed_by(const std::array<uint8_t, 9>& area_key, const uint8_t* options);
void update_avatar_domain();

void bind_place_permissions();

}  // namespace tavrin
