// script/machine/ray_casting.h: the ray_casting record of cast_ray and its
// worker.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>

#include "script/machine/builtin_contract.h"

namespace tavrin::script {

constexpr uint32_t ray_casting_size = 136;
// Offsets in the record: the asked ray, then what the cast gives.
constexpr uint32_t ray_mask = 0;          // i32: 1 meshes, 2 avatars
constexpr uint32_t ray_origin = 4;        // world position
constexpr uint32_t ray_direction = 16;    // vector
constexpr uint32_t ray_max_distance = 28;  // f32, metres
constexpr uint32_t ray_radius = 32;       // f32, metres
constexpr uint32_t ray_type = 36;         // i32: 0 nothing, 1 a mesh, 2 an avatar
constexpr uint32_t ray_position = 40;     // world position
constexpr uint32_t ray_distance = 52;     // f32, metres
constexpr uint32_t ray_normal = 56;       // vector
constexpr uint32_t ray_object_id = 68;
constexpr uint32_t ray_mesh_nr = 72;
constexpr uint32_t ray_mesh_position = 76;  // vector, metres in the mesh's frame
constexpr uint32_t ray_avatar = 88;         // key
constexpr uint32_t ray_unused = 104;

// Casts the record's ray for the script of `call`: 0 a hit, 1 none (the
// position is the ray's end), 2 areas were loaded and the call must be
// made again, -1 .. -4 the mask, direction, max_distance or radius is
// refused.
int32_t cast_ray_worker(builtin_call& call, uint8_t* record);

}  // namespace tavrin::script
