/*
 * Names the animated properties for refusal lines and reduces the bytes of a move job to one bit
 * mask per animated target. The walk reads the job front to back, taking job heads and commands in
 * turn, and depends on nothing but its arguments.
 */
#include "script/machine/move_job_format.h"

#include "foundation/bytes.h"

namespace tavrin::script {

namespace {

const char* const object_names[] = {"MOVE_ACTION_OBJECT_POSITION", "MOVE_ACTION_OBJECT_ROTATION"};
const char* const mesh_names[] = {
    "MOVE_ACTION_MESH_POSITION",     "MOVE_ACTION_MESH_ROTATION", "MOVE_ACTION_MESH_ACTIVE",
    "MOVE_ACTION_MESH_COLOR",        "MOVE_ACTION_MESH_TRANSPARENCY", "MOVE_ACTION_MESH_LIGHT",
    "MOVE_ACTION_MESH_UV",           "MOVE_ACTION_MESH_GLOW",     "MOVE_ACTION_MESH_LIGHTNING",
    "MOVE_ACTION_MESH_TEXTURE"};

}  // namespace

const char* object_property_name(int32_t property) {
  return property >= 0 && property < 2 ? object_names[property] : "?";
}

const char* mesh_property_name(int32_t property) {
  return property >= 0 && property < 10 ? mesh_names[property] : "?";
}

void compute_move_property_masks(std::span<const uint8_t> job, uint16_t masks[33]) {
  for (int i = 0; i < 33; ++i) masks[i] = 0xFFFF;
  if (job.size() < move_job_header_size) return;
  size_t at = move_job_header_size;
  bool at_head = true;
  while (at < job.size()) {
    if (at_head) {
      // A cut-off head puts `at` past the end; the loop condition then stops the walk before
      // `job.size() - at` can wrap.
      at += move_job_head_size;
      at_head = false;
      continue;
    }
    if (job.size() - at < 4) return;
    const uint32_t code = get_u32le(job.data() + at);
    const int32_t size = move_payload_size(code);
    if (size < 0 || job.size() - at - 4 < size_t(size)) return;
    const uint8_t* payload = job.data() + at + 4;
    at += 4 + size_t(size);
    if (code == move_end_of_job) {
      at_head = true;
    } else if (const int32_t p = object_property_of(code); p >= 0) {
      masks[0] &= uint16_t(~(1u << p));
    } else if (const int32_t q = mesh_property_of(code); q >= 0) {
      const uint32_t mesh = payload[0];
      // Mesh 0 must stay out, since entry 0 holds the object's mask. A rotation (property 1) of
      // mesh 3 turns masks[3] from 0xFFFF into 0xFFFD.
      if (mesh >= 1 && mesh <= move_mesh_limit) masks[mesh] &= uint16_t(~(1u << q));
    }
  }
}

}  // namespace tavrin::script
