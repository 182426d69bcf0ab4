// app/avatar_record_stand_in.h: the drawing records of the avatars around
// the user until the avatars themselves are displayed (named stand-in
// `avatar_record_stand_in`). Every frame that draws avatars, each living
// timed entry of the scene gets one record: the built-in body of the
// avatar's gender (body record 0 for gender 0, male; record 1 otherwise) in
// its rest pose, white skin (no skin texture) and nothing worn, standing
// where the entry's last move put it. The own avatar's record is placed at
// the own avatar's position instead. A dying entry (its avatar is gone) has
// no record.
//
// Placing: a move's position is the centre of the avatar's body (the
// movement's ellipsoid), so the feet stand ellipsoid_radius_y below it; the
// heading turns the body about the vertical axis. The world matrix is
// relative to the avatar's cell, the cell offset from the camera's cell
// comes from byte_deltas_to_vec3 as everywhere in the scene. The records of
// the ten avatars nearest to the camera are listed for drawing, nearest
// first.
//
// Bone buffers: one per avatar (159 matrices), made and uploaded once when
// its record is made: the rest pose's skinning matrices, the identity scaled
// by 1000 since the built-in bodies are modelled in metres and the scene
// counts millimetres. A buffer is released
//   - in the first frame that draws avatars after its entry went or began
//     dying, which also covers the module reset (it empties the timed
//     entries),
//   - by release_avatar_records, run at the end of the engine's release
//     steps,
// and forget_avatar_records (run first in the engine's init steps) drops the
// records of an earlier engine without releasing anything: that engine's
// handles went with it.
//
// The gender of another avatar is the avatar information cache's (0 until
// it is known); the own avatar's is read once when its record is made.
// Speaking, voice level and webcam fields belong to the media side and are
// never written here. Mouse-look, the hidden own body and the invisible own
// avatar are not kept by the client yet: they stay off.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "graphics/front_end.h"
#include "graphics/passes/avatar_source.h"

namespace tavrin {

constexpr size_t drawn_avatar_limit = 10;
constexpr float body_model_units_mm = 1000.0f;  // metres of the built-in bodies

// Sets the drawing's avatar source to these records.
void bind_avatar_record_stand_in();

// The records brought up to date with the timed entries, and the frame's
// list (the source's frame).
avatar_frame& avatar_records_of_frame();
// That list as the last frame built it, not brought up to date: the
// avatars drawn last (avatar_visible tells which of them were in view).
avatar_frame& last_avatar_frame();

// Every bone buffer released, every record dropped.
void release_avatar_records();
// Every record dropped, nothing released.
void forget_avatar_records();

size_t avatar_record_count();
// The record of a session, or null.
avatar_record* find_avatar_record(uint16_t session);

// What the records use of the program besides the scene: the front end's
// bone buffers and the profile's gender, unless a test puts others in place.
struct avatar_record_calls {
  gpu_handle (*create_bones)(int32_t count) = nullptr;
  void (*upload_bones)(gpu_handle bones, int32_t count, const float* matrices) = nullptr;
  void (*release_bones)(gpu_handle bones) = nullptr;
  uint8_t (*own_gender)() = nullptr;
};
avatar_record_calls program_avatar_record_calls();
void set_avatar_record_calls(const avatar_record_calls& calls);

}  // namespace tavrin
