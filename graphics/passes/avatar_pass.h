// graphics/passes/avatar_pass.h: the avatars in view, drawn in both passes:
// each avatar's skinned body parts and the objects it wears, and in the main
// pass the webcam picture above avatars that broadcast one and a speaking
// marker above those that talk. It also picks the reception of each watched
// webcam by the avatar's size on screen.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "graphics/passes/avatar_source.h"
#include "graphics/passes/translucent_list.h"

namespace tavrin {

// The draw schedule's avatar step (uses main_pass_flag).
void draw_avatars();

struct worn_object_context {
  avatar_record* avatar = nullptr;
  int32_t list_index = 0;
  int32_t slot = 0;
  bool body_drawn = true;
  bool mouse_look = false;
  mat4 matrix;  // the avatar's drawing matrix
};
void draw_avatar_worn_object(const worn_object_context& context);

void draw_webcam_billboard(uint32_t pick_id, gpu_handle texture, const mat4& matrix);
void draw_speaking_marker(const mat4& matrix);

// The texture set a worn part draws with; an empty role when not loaded.
texture_set update_part_textures(const worn_part_record& part);
// A translucent worn part handed to the translucent pass.
void add_translucent_worn_part(const worn_part_record& part, const mat4& matrix, uint32_t pick_id);

// Per listed avatar (up to 20): whether its body was drawn this frame.
bool avatar_visible(int32_t list_index);

// The reception quality of a watched webcam for a distance in whole
// centimetres (as world positions measure it) and the pixel factor. The
// quality never goes below 0, however far the avatar stands.
struct webcam_view {
  int32_t scale = 1, quality = 0;
};
webcam_view webcam_view_for(int32_t distance_cm, float pixel_factor);

// The height of the webcam picture above an avatar's feet, mm.
float webcam_height(const avatar_record& avatar);
// The reception of an avatar's watched webcam while the avatar is in view:
// by the distance from the camera to the picture above it.
webcam_view watched_webcam_view(const avatar_record& avatar);

// The whole centimetres of a distance in millimetres.
int32_t whole_centimetres(float millimetres);

// The speaking marker's emissive colour for a voice level.
vec3 speaking_marker_emissive(int32_t voice_level);

#ifdef TAVRIN_TEST_HOOKS
void reset_avatar_pass();
#endif

}  // namespace tavrin
