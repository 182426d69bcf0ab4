// scene/movement/own_avatar_sync.h: telling the server where the own avatar
// is. Once per frame, after the own avatar and the vehicles moved,
// send_own_avatar_move builds the 36-byte move record (scene/
// avatar_move_record.h) and the three camera words, and when something the
// server needs changed hands them to the client core's channel-0 sender
// (put_own_avatar_move_job), which keeps their Adler-32 for the
// acknowledgement and sends the move again every 3000 ms until it comes.
//
// The record:
//   seated       the seat pose, object id, mesh part and flags 1 (+2, +4
//                from the object's animation record); while the seat stays
//                the same the avatar is placed on it (the seat world pose)
//   on an object the own place, the animation bits and, when the place
//                relative to the platform part fits in i16, the object,
//                part and relative pose (else object id 0)
//   free         the own place and the animation bits
// Camera words: the camera's 24.8 world position ANDed with 0xFFFC0000
// (0xFF000000 while the record names an object).
//
// Sent when the record names no object, when anything but the millimetres
// and the heading changed, or when the camera changed area. A passive
// session builds at most one record per 1000 ms. A changed record is also
// pushed as client event 0 (the avatars' display) and as people event 2
// {u16 0, move_pose} (the windows); an own area change makes its domain the
// land window's current one, a camera area change the current area domain.
//
// Steady camera: when the avatar sits down or changes seat, the camera's
// eye stays where it was (the yaw takes the heading change); after standing
// up (camera command 2) the displacement from the place remembered at the
// unsit to the current one, in whole millimetres, moves the camera's pivot
// and the command is cleared.
//
// The camera, the sync switch and the own place the client core keeps
// reach this file through own_avatar_sync_hooks, set by the program's
// assembly; unset, sync is off, the own place is the movement state's and
// the camera stands at the own avatar.
//
// Render thread only; the seat state is copied under the client core's
// own-move (seat) lock.
#pragma once
#include <array>
#include <cstdint>

#include "scene/avatar_move_record.h"
#include "scene/movement/position_record.h"

namespace tavrin {

constexpr uint32_t passive_build_interval_ms = 1000;
constexpr uint32_t camera_free_mask = 0xFFFC0000u;
constexpr uint32_t camera_anchored_mask = 0xFF000000u;

struct own_avatar_sync_hooks {
  // Sync is on from the end of the login to the disconnection.
  bool (*enabled)() = nullptr;
  void (*own_place)(position_record& out) = nullptr;
  void (*camera_place)(position_record& out) = nullptr;
  // The camera's side of a seat jump and of standing up: the eye's place
  // now; keeping the eye after the own place turned from `old_heading`;
  // moving the camera's pivot by a world displacement (mm, scene axes).
  void (*camera_eye)(position_record& out) = nullptr;
  void (*keep_camera_eye)(const position_record& eye, double old_heading, const position_record& own) = nullptr;
  void (*shift_camera)(const vec3& world_delta) = nullptr;
};
void set_own_avatar_sync_hooks(const own_avatar_sync_hooks& hooks);
const own_avatar_sync_hooks& current_own_avatar_sync_hooks();

// The frame step.
void send_own_avatar_move();

// The last built record and camera words (tests and the vehicles' sync).
const avatar_move_record& last_built_move();
const std::array<uint32_t, 3>& last_built_camera();
// Whether the avatar rides a moving vehicle (read by the area loading).
bool own_avatar_riding();

// Flags 2 and 4 of an object's running animation record; 0 for id 0.
uint8_t object_animation_flags(uint32_t object_id);

// The seat's place in the world from the seat state's pose and the seat
// object's part; false when the object is not in view (while the vehicle
// control countdown runs, a pose from zeroed part outputs).
bool seat_world_pose(uint32_t object_id, uint8_t mesh_part, const int16_t seat_position[3], const quat& seat_rotation,
                     move_pose& out);

// Forgets the last built record, so the next frame sends (module reset).
void reset_own_avatar_sync();

}  // namespace tavrin
