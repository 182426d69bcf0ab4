// graphics/passes/hud_attachments.h: the own avatar's worn objects that hang
// on a screen attachment point (joint 159 and above), drawn in camera space
// over the finished scene. Joint 159 stretches a part's x axis by the
// window's aspect, joint 160 its x and y axes; every screen part's x
// position is stretched so the layout follows the window's width.
//
// `hud_present` is set by whoever meets a screen part; the frame step clears
// it before drawing, so the pass runs only while such a part exists.
// `hud_drawn` is its value at the end of the frame, read by the windows.
//
// The avatar list, the mesh editor and the texture choice live higher up:
// app/ binds them in `hud_source` (until then no own avatar is found).
//
// Threads: the render thread; `hud_drawn` is read by the window thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/texture_animation.h"

namespace tavrin {

constexpr uint32_t first_screen_joint = 159;
constexpr int32_t worn_slot_count = 32;
constexpr uint32_t part_not_pickable_flag = 0x100;

struct hud_group {
  int32_t vertex_count = 0, first_vertex = 0;
  float colour[4]{};
  float emissive[3]{};
  float alpha = 0;
  float metallic = 0, smoothness = 0, translucency = 0;
  uint32_t flags = 0;
  texture_set textures;  // drawn with these when `hud_source::part_textures` is unset
};

struct hud_part {
  uint8_t enabled = 0;
  uint32_t joint = 0;
  mat4 placement;
  uint32_t colour = 0xFFFFFFFF;  // alpha in the highest byte
  uint8_t emissive[3]{};
  uint32_t render_flags = 0, part_flags = 0;
  gpu_handle vertices = 0;  // 0: no mesh
  std::vector<hud_group> groups;
  texture_animation animation;
};

struct hud_worn_slot {
  std::vector<hud_part> parts;
};

struct hud_avatar {
  uint16_t list_index = 0, session = 0;
  const hud_worn_slot* slots = nullptr;  // worn_slot_count of them
};

struct hud_source {
  // The own avatar in the avatar list; false when there is none.
  bool (*own_avatar)(hud_avatar& avatar) = nullptr;
  // The mesh editor's joint and matrix of a part it edits; false otherwise.
  bool (*edited_part)(int32_t slot, int32_t part, uint32_t& joint, mat4& matrix) = nullptr;
  // Chooses and requests a group's texture levels; gives its texture set.
  texture_set (*part_textures)(const hud_part& part, int32_t group, uint32_t object_id) = nullptr;
  // The worn object's id for (session, slot).
  uint32_t (*attachment_id)(uint16_t session, int32_t slot) = nullptr;
  // The camera's right, up and forward rows and position, in its cell.
  void (*camera)(vec3 rows[3], vec3& position) = nullptr;
  float (*window_aspect)() = nullptr;  // width / height
  // The avatar code's mark: true while the own avatar wears a part on a
  // screen joint (sets `hud_present` before the step tests it).
  bool (*own_wears_screen_parts)() = nullptr;
};

void set_hud_source(const hud_source& source);

extern std::atomic<uint8_t> hud_present;
extern std::atomic<uint8_t> hud_drawn;

// Stretches a screen part's placement by the window aspect for its joint.
void scale_hud_placement(mat4& placement, uint32_t joint, float aspect);

void draw_hud_worn_object(int32_t slot_index, const mat4& camera, const hud_worn_slot& slot, pick_entry pick);
void draw_hud_attachments();
// The frame's HUD step: draws when a screen part was met, then hands the
// flag to the windows.
void run_hud_step();

}  // namespace tavrin
