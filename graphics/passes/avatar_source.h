// graphics/passes/avatar_source.h: what the avatar drawing reads of the
// avatars around the user, filled by the program's assembly (the avatars
// live in a higher floor). Unset, there are no avatars.
//
// The drawing list holds the avatars to draw this frame (the nearest ones);
// every entry points at a record the source keeps until the next frame. The
// records come from other users' appearance, so the drawing checks every
// index it reads: list entries beyond `avatar_list_limit` or null, and joint
// indexes of `avatar_screen_joint` and above, are skipped.
//
// Threads: the render thread only; the source is set before the engine starts.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/front_end.h"

namespace tavrin {

constexpr int32_t avatar_list_limit = 2048, avatar_body_slots = 13, avatar_worn_slots = 32;
constexpr int32_t avatar_posed_joints = 159;
constexpr int32_t avatar_screen_joint = 159;  // this joint and above: screen attachments

struct avatar_body_slot {
  bool present = false;
  int32_t vertex_count = 0;  // the index count drawn
  gpu_handle vertices = 0, indices = 0;
};

struct worn_part_record {
  mat4 placement;  // part space to the joint's space
  uint8_t joint = 0;
  bool enabled = true;
  uint16_t flags = 0;       // bit 8: never pickable
  uint32_t colour = 0xFFFFFFFF;  // bytes red, green, blue, alpha
  float group_alpha = 1;
  bool translucent = false;
  gpu_handle vertices = 0;  // 0: no mesh
  int32_t vertex_count = 0;
  bool rigged = false;
  gpu_handle own_bones = 0;  // a rigged part's own bone buffer, or 0
  bool has_particles = false;
  texture_set textures;
};

struct worn_object_record {
  bool present = false;
  bool pickable_by_itself = false;
  std::vector<worn_part_record> parts;
};

struct avatar_record {
  uint16_t session = 0;
  uint8_t gender = 0;  // 0 male
  bool blocked = false;
  bool own = false;
  bool own_invisible = false;
  std::array<avatar_body_slot, avatar_body_slots> body{};
  gpu_handle bones = 0;
  const mat4* joint_matrices = nullptr;  // avatar_posed_joints matrices, or null (identity)
  mat4 world;                            // cell-relative
  int32_t cell_dx = 0, cell_dy = 0, cell_dz = 0;  // cell offset from the camera cell (wrapped)
  vec3 offset_from_camera{};  // world position minus the camera's, mm
  vec3 position_offset{};
  uint32_t pick_id = 0xFFFFFF;  // written by the drawing
  gpu_handle skin = 0;
  float scale = 1;
  bool has_webcam = false;
  gpu_handle webcam_texture = 0;
  int32_t viewer_session = -1;
  uint32_t last_speaking_ms = 0;
  bool has_spoken = false;
  int32_t voice_level = 0;  // 0..16383
  int32_t webcam_age = 0;
  std::array<worn_object_record, avatar_worn_slots> worn{};
};

struct avatar_frame {
  std::vector<avatar_record*> list;  // drawing order
  int32_t table_count = 0;           // avatars known in all (the round robin)
  bool mouse_look = false;
  bool hide_own_body = false;
  bool webcams_shown = false;
  bool own_webcam_running = false;
  bool lighting_on = true;
  bool own_underground = false;
  bool ray_traced = false;
  uint32_t now_ms = 0;
  int32_t pixel_size_exponent = 0;
  vec3 camera_axes[3]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

struct avatar_source {
  avatar_frame& (*frame)() = nullptr;
  // The reception of a watched webcam (scale 1, 2, 4 or 8; quality 0..80).
  void (*set_webcam_view)(int32_t session, int32_t scale, int32_t quality) = nullptr;
  // A worn part's particle emitter: registered the first main pass, moved afterwards.
  void (*worn_part_emitter)(avatar_record& avatar, int32_t slot, int32_t part, const mat4& matrix) = nullptr;
  // A worn part's light (main pass).
  void (*worn_part_light)(avatar_record& avatar, int32_t slot, int32_t part, const mat4& matrix) = nullptr;
  // The texture levels of a worn object of an avatar of the table, without drawing.
  void (*refresh_worn_object_textures)(int32_t table_index, int32_t slot) = nullptr;
};

void set_avatar_source(const avatar_source& source);
const avatar_source& current_avatar_source();

}  // namespace tavrin
