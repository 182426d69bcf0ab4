// scene/resources/container_builders.h: the download thread's entry into
// the scene: a cached container that a resource asked for becomes one
// record (object queue kinds 6 to 11) for the render thread to complete.
//
//   kind 0  mesh blob      mesh_blob_check, build_mesh     mesh_built
//                          (mask bit 1: the collision form as well)
//   kind 1  picture        unpacked to RGBA                texture_decoded
//   kind 7  animation      build_animation                 animation_built
//   kind 8  object program build_program                   object_program_built
//   kind 10 particles      raw bytes (at most 680)         particle_system_loaded
//   kind 12 sound          the bound sound decoder         sound_decoded
//
// These containers come from other users: one that cannot be built is
// refused with one trace line naming its kind and signature, and nothing is
// pushed (its users draw nothing). An undecodable picture counts as missing.
// Download thread, inside the client cache's transaction; no shared state
// but the record queue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/resources/built_resources.h"

namespace tavrin {

// The kind 0 level mask's bits.
constexpr uint8_t mesh_mask_drawable = 1;
constexpr uint8_t mesh_mask_collision = 2;

// The sound layer's decoder of object sounds (PCM out; false refuses the
// container), bound once by the program's assembly. Unbound, sound
// containers are refused.
using sound_decoder = bool (*)(const uint8_t* data, size_t size, std::vector<uint8_t>& pcm);
void set_sound_decoder(sound_decoder decoder);

// True when a record was pushed.
bool build_resource_from_container(uint8_t kind, uint8_t level, const resource_signature& signature,
                                   const uint8_t* data, size_t size);

// The record of one container, without pushing it; false when refused.
bool build_resource_record(uint8_t kind, uint8_t level, const resource_signature& signature, const uint8_t* data,
                           size_t size, resource_record& record);

}  // namespace tavrin
