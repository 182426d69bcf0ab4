// client/core/appearance_events.h: the server asks for appearance containers
// that it does not store yet. Each handler uploads what it names with
// REQUEST_TYPE_PUT_CONTAINER on channel 6, then sends its appearance request
// again so that the server finds the container:
//
//   SKIN_UNKNOWN {slot 0..5}       under the skin upload lock: the slot's
//                                  picture (kind 1) from the client cache,
//                                  then SET_SKIN; not cached: nothing
//   SHAPE_UNKNOWN                  under the shape upload lock: the own shape
//                                  sent last (the shape sender's, else the
//                                  world entry's; kind 9) from the client
//                                  cache, then SET_SHAPE; not cached: nothing
//   ANIMATION_OVERRIDE_UNKNOWN     the override slot's ANIMATIONS row (keys 1,
//   {slot 0..8}                    2, 3, 4, 7, 0, 256, 512, 768); a non-null
//                                  animation (kind 7) from the inventory,
//                                  then SET_ANIMATION_OVERRIDE
//   PERSONAL_ANIMATION_UNKNOWN     animation A and/or B from the inventory,
//                                  then SET_PERSONAL_ANIMATION
//
// A skin slot above 5 or an override slot above 8 is ignored.
//
// The upload locks are i32 flags taken by an atomic exchange (while taken,
// sleep 100 ms and try again) and given back by storing 0; they are the
// inventory's appearance senders' busy flags (inventory/appearance_senders.h).
//
// Threads: the channel-6 thread; the senders' threads share the locks.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "inventory/appearance_senders.h"

namespace tavrin {


using skin_signatures = std::array<std::array<uint8_t, 16>, 6>;
// The worn skin's six picture signatures; the wearing code binds its reader
// (an empty reader reads the inventory's skin record, worn_appearance.h).
void set_skin_signature_reader(std::function<skin_signatures()> reader);

int32_t treat_event_skin_unknown(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_shape_unknown(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_animation_override_unknown(uint32_t session, const uint8_t* job, uint32_t size,
                                               bool in_transaction);
int32_t treat_event_personal_animation_unknown(uint32_t session, const uint8_t* job, uint32_t size,
                                               bool in_transaction);

}  // namespace tavrin
