// script/machine/move_job_format.h: the bytes of a move job as the
// built-ins write it between begin_move and end_move, and as it is stored
// (a kind-8 container) and played by the clients.
//
//   header   32 bytes: version u32 = 2, start u64, stop u64 (FILETIME, set
//            when the job is submitted), 12 zero bytes
//   job      6-byte head: repeating u8, sync u8, sync_delay i32 (ms),
//            then commands: code u32 and a payload of the code's size
//   code 0   (no payload) separates one job from the next
//
// Values are little-endian and packed; mesh numbers count from 1. The
// payloads hold the values in the form of the object's mesh parts.
#pragma once
#include <cstdint>
#include <span>

namespace tavrin::script {

constexpr uint32_t move_job_header_size = 32;
constexpr uint32_t move_job_version = 2;
constexpr uint32_t move_job_header_start = 4;
constexpr uint32_t move_job_header_stop = 12;
constexpr uint32_t move_job_head_size = 6;
constexpr uint32_t move_job_size_limit = 4194304;
constexpr uint32_t move_job_min_wait_ms = 16;
constexpr uint32_t move_mesh_limit = 32;
constexpr uint32_t move_mask_count = 1 + move_mesh_limit;  // the object's, then each mesh's

enum move_command : uint32_t {
  move_end_of_job = 0,
  move_wait = 1,
  move_mesh_position = 2,
  move_mesh_rotation = 3,
  move_mesh_active = 4,
  move_mesh_colour = 5,
  move_mesh_transparency = 6,
  move_mesh_old_light = 7,
  move_mesh_uv = 8,
  move_object_position = 9,
  move_object_rotation = 10,
  move_mesh_light = 11,
  move_mesh_glow = 12,
  move_mesh_lighting = 13,
  move_mesh_texture = 14,
};
constexpr uint32_t move_command_count = 15;

// The payload size of a command code; -1 for an unknown code. Inline:
// every walk over a job asks it once a command.
inline constexpr int32_t move_payload_sizes[move_command_count] = {0, 4, 7, 9, 2, 4, 2, 7,
                                                                   10, 12, 8, 8, 4, 2, 17};
constexpr int32_t move_payload_size(uint32_t code) {
  return code < move_command_count ? move_payload_sizes[code] : -1;
}

// Property numbers: of the object (0 position, 1 rotation) or of a mesh;
// -1 for the codes that animate nothing (0, 1, unknown).
constexpr int32_t object_property_position = 0;
constexpr int32_t object_property_rotation = 1;
constexpr int32_t object_property_of(uint32_t code) {
  if (code == move_object_position) return object_property_position;
  if (code == move_object_rotation) return object_property_rotation;
  return -1;
}
inline constexpr int8_t move_mesh_properties[move_command_count] = {-1, -1, 0, 1, 2, 3, 4, 5,
                                                                    6,  -1, -1, 5, 7, 8, 9};
constexpr int32_t mesh_property_of(uint32_t code) {
  return code < move_command_count ? move_mesh_properties[code] : -1;
}
// Their names in the refusal lines.
const char* object_property_name(int32_t property);
const char* mesh_property_name(int32_t property);

// A move state mesh entry (62 bytes): where each field lies.
constexpr uint32_t state_mesh_position = 0;      // 6 bytes
constexpr uint32_t state_mesh_rotation = 6;      // 8 bytes
constexpr uint32_t state_mesh_texture = 14;      // 16 bytes
constexpr uint32_t state_mesh_lighting = 30;     // top two bits
constexpr uint32_t state_mesh_glow = 31;         // 3 bytes
constexpr uint32_t state_mesh_active = 41;       // 1 byte
constexpr uint32_t state_mesh_colour = 42;       // 3 bytes
constexpr uint32_t state_mesh_transparency = 45; // 1 byte
constexpr uint32_t state_mesh_light = 46;        // 7 bytes
constexpr uint32_t state_mesh_uv = 53;           // 9 bytes
constexpr uint8_t lighting_bits = 0xC0;

// The 33 property masks of a job (entry 0 the object's, 1..32 the
// meshes'): all ones, with the bit of every property a command of the job
// animates cleared. Commands cut off by the end of the bytes count nothing.
void compute_move_property_masks(std::span<const uint8_t> job, uint16_t masks[33]);

}  // namespace tavrin::script
