// scene/view/camera.h: the view's place, advanced once per frame.
//
// The camera keeps a pivot near the own avatar in a reference frame that
// follows the avatar's heading (or the seat's rotation while seated with a
// camera stability above 0), a yaw and a pitch about that pivot and a
// distance D = view factor x (zoom / 23000)^3. Each frame update_camera
// applies the camera command of the client core (camera_inputs.h), the
// combat mode's vertical mouse motion, the middle-button drag's angles and
// pan, the earthquake's shake, the zoom compensation of the camera window,
// the worn limits (first person 0x2000, `camera_distance` 0x200,
// `camera_angle` 0x4000), the blockings that keep the camera inside their
// box (option 0x200), and the avatar looked at from the people list. The
// result is the camera record (a position_record), published under the
// camera lock with the eye offset in world orientation, and handed to the
// renderer through the view hook.
//
// update_waiting_view turns a camera slowly around the origin outside the
// world.
//
// The own movement and the own move's sync reach the camera through
// take_camera_heading_offset (the heading alignment takes the yaw),
// camera_eye / keep_camera_eye (a seat jump keeps the eye where it was)
// and shift_camera_pivot (standing up keeps the eye where it was).
//
// What the camera needs of the layers around it comes through
// camera_hooks, set by the program's assembly; unset, the frame clock is
// 0, the own place is the movement state's, the size factor 1, no avatar is
// known, nothing is worn, the mode is not the shooting mode, the mouse
// sensitivity is 1000 and nothing is drawn (the chat edition leaves
// set_view unset).
//
// Threads: the render thread (the chat edition's world timer in that
// edition), except copy_camera_view and copy_camera_record, which any thread
// may call (camera lock), and release_camera_target (an atomic).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/movement/position_record.h"

namespace tavrin {

constexpr float camera_pitch_limit = 1.5620697f;
constexpr float camera_eye_limit = 1024000.0f;
constexpr uint32_t worn_camera_distance = 0x200;
constexpr uint32_t worn_first_person = 0x2000;
constexpr uint32_t worn_camera_angle = 0x4000;
constexpr uint32_t blocking_keeps_camera = 0x200;

// The worn options in force and the account's unlimited-camera flag.
struct camera_limits {
  uint32_t worn_options = 0;
  float camera_distance = 0;  // metres, under worn_camera_distance
  float camera_angle = 0;     // degrees, the full opening, under worn_camera_angle
  bool unlimited = false;
};

struct camera_hooks {
  uint32_t (*tick_ms)() = nullptr;  // the frame clock
  uint32_t (*now_ms)() = nullptr;   // the tick count now (the waiting view)
  void (*own_place)(position_record& out) = nullptr;
  float (*own_size_factor)() = nullptr;
  // The own avatar's head: its rotation (the rows divided by the size
  // factor) and its place relative to the own place, mm, scene axes.
  bool (*own_head)(mat3& rotation, vec3& relative) = nullptr;
  // Another avatar's place and size factor; false when it is unknown or not
  // ready.
  bool (*avatar_place)(uint16_t session, position_record& out, float& size_factor) = nullptr;
  camera_limits (*limits)() = nullptr;
  bool (*shooting_mode)() = nullptr;
  int32_t (*mouse_sensitivity)() = nullptr;
  bool (*passive_session)() = nullptr;
  // The renderer's camera: the record's place in its area, the rotation and
  // the area's offset from area (0, 0) level 0.
  void (*set_view)(const vec3& position, const quat& rotation, const vec3& offset) = nullptr;
  void (*set_renderer_block)(const uint8_t block[48]) = nullptr;
  // The sky's over-sea flag, cleared at the module reset.
  void (*clear_over_sea)() = nullptr;
};
void set_camera_hooks(const camera_hooks& hooks);

// What other threads read of the camera.
struct camera_view {
  position_record record;
  vec3 world_eye_offset;  // the eye's offset from the own avatar, world orientation
  float heading = 0;      // the own avatar's heading
  float absolute_yaw = 0, absolute_pitch = 0;
};
void copy_camera_view(camera_view& out);
// false (and the last record) until the first update after a reset.
bool copy_camera_record(position_record& out);

// The frame steps.
void update_camera();
void update_waiting_view();
// The module reset: last tick = now, no target, no earthquake.
void reset_camera_state();

// The camera focus: turns the view toward own position - v at one radian
// a second of combined angle and sets the zoom to the new distance.
void aim_camera_at(const vec3& v);
void zoom_for_distance(float d);
// The camera's own yaw and pitch about its pivot (render thread): what the
// focus keeps as its start.
void camera_yaw_and_pitch(float& yaw, float& pitch);
// Shortens e to the eye limit in force.
void limit_camera_offset(vec3& e);

// The own movement's side: the yaw taken as the heading offset (cleared),
// and the release of the looked-at avatar (a passive session's teleport).
float take_camera_heading_offset();
void release_camera_target();

// The own move's sync: the eye's place now; after a seat jump the yaw
// absorbs the heading change and the pivot is recomputed so the eye stays
// at `eye`; after standing up the pivot moves by a world displacement.
void camera_eye(position_record& out);
void keep_camera_eye(const position_record& eye, double old_heading, const position_record& own);
void shift_camera_pivot(const vec3& world_delta);

// The render thread's state, for tests.
struct camera_angles {
  float yaw = 0, pitch = 0;
  vec3 pivot;
  uint16_t target = 0xFFFF;
  float shake[2] = {};
  bool earthquake = false;
  float amplitude = 0;
  float waiting_angle = 0;
};
camera_angles current_camera_angles();

}  // namespace tavrin
