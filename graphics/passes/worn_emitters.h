// graphics/passes/worn_emitters.h: while the window is minimised nothing is
// drawn, yet the particle emitters of worn objects must keep following the
// joints they hang on. Each round moves every worn part's emitter to
// part x joint x avatar; screen-attached parts (joint 159 and above) and,
// while the session is passive, the own avatar's parts stay where they are.
//
// The avatar table and the mesh editor live higher up: app/ binds them in
// `worn_emitter_source`.
//
// Threads: the render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin {

struct worn_emitter_part {
  uint8_t enabled = 0;
  uint32_t joint = 0;
  mat4 placement;
  uint8_t particle_signature[16]{};
  uint8_t emitter_registered = 0;
};

struct worn_emitter_slot {
  std::vector<worn_emitter_part> parts;
};

struct worn_emitter_avatar {
  uint16_t session = 0;
  mat4 world;                              // moved into the camera's cell
  const mat4* joints = nullptr;            // 159 posed joint matrices
  const worn_emitter_slot* slots = nullptr;  // 32
};

struct worn_emitter_source {
  int32_t (*avatar_count)() = nullptr;
  bool (*avatar)(int32_t index, worn_emitter_avatar& out) = nullptr;
  uint16_t (*own_session)() = nullptr;
  bool (*session_passive)() = nullptr;
  // The mesh editor's joint and matrix of an own part it edits.
  bool (*edited_part)(int32_t slot, int32_t part, uint32_t& joint, mat4& matrix) = nullptr;
  int32_t (*worn_object_id)(uint16_t session, int32_t slot) = nullptr;
  void (*camera_cell)(uint8_t area[2], int8_t& level) = nullptr;
};

void set_worn_emitter_source(const worn_emitter_source& source);

void update_worn_slot_emitters(uint16_t session, int32_t slot_index, const mat4& avatar, const mat4* joints,
                               const worn_emitter_slot& slot);
void update_worn_emitters();

}  // namespace tavrin
