// graphics/passes/camera_focus_report.h: the answer to a script that asks
// how well the camera is aimed at a joint of an avatar.
//
// While the client core's camera-focus check is on, report_camera_focus
// (a step of the draw schedule, between the avatars and the land) sends
// once a second of frame clock a REQUEST_TYPE_CAMERA_FOCUS job on channel 2:
// the check's key, whether the joint was measured, its distance in metres
// and three angles in whole degrees (-179..180):
//   facing     angle_to_degrees(3.141592 - Y - joint yaw)
//   elevation  angle_to_degrees(pitch)
//   aim error  max(3 |angle_to_degrees(view yaw - Y)|,
//                  5 |angle_to_degrees(-P - pitch)|)
// with Y the camera's absolute yaw and P its pitch. An avatar that is not
// found (or a joint of 159 or more) measures zeros and reports found 0.
//
// The check's state and its lock are the client core's; the camera and
// the avatars are the scene's. They reach this file through
// camera_focus_source, set by the program's assembly; unset, the check is
// off.
//
// Threads: the render thread.
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

constexpr uint32_t camera_focus_joint_count = 159;
constexpr uint32_t camera_focus_interval_ms = 1000;
constexpr uint8_t camera_focus_channel = 2;

// A copy of the check's state.
struct focus_check_copy {
  bool enabled = false;
  std::array<uint8_t, 8> key{};
  uint16_t session = 0;
  uint32_t joint = 0;
  uint32_t deadline = 0;  // frame clock of the next report
};

// The camera as the report needs it: its place (millimetres in its area,
// scene axes), its area bytes and level, the absolute yaw and the pitch.
struct focus_camera {
  vec3 position;
  uint8_t area[2] = {};
  int8_t level = 0;
  float absolute_yaw = 0, pitch = 0;
};

// An avatar as the report needs it: its world matrix (row vectors, in its
// area), its area bytes and level, and its posed joints (joint matrices in
// the avatar's frame).
struct focus_avatar {
  bool removed = false;
  mat4 world;
  uint8_t area[2] = {};
  int8_t level = 0;
  const mat4* joints = nullptr;
  uint32_t joint_count = 0;
};

struct camera_focus_source {
  uint32_t (*frame_clock)() = nullptr;              // gfx_frame_clock when unset
  bool (*enabled)() = nullptr;                      // read without the lock
  bool (*copy_check)(focus_check_copy& out) = nullptr;  // under the lock
  void (*set_deadline)(uint32_t deadline) = nullptr;     // under the lock
  void (*read_camera)(focus_camera& out) = nullptr;
  bool (*find_avatar)(uint16_t session, focus_avatar& out) = nullptr;
  void (*put_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
};
void set_camera_focus_source(const camera_focus_source& source);

// The draw step.
void report_camera_focus();

// 0 measured; -2 when the avatar is absent or removed or the joint is out
// of range (all outputs 0).
int32_t measure_camera_focus(uint16_t session, uint32_t joint, float& distance, float& joint_yaw, float& view_yaw,
                             float& pitch);

// Truncated degrees folded into -179..180 (0 for an angle that is not
// finite or beyond 2e9 degrees).
int32_t angle_to_degrees(float radians);

// The 32-byte job for a measurement (r the result of the measurement).
std::array<uint8_t, 32> camera_focus_job(const std::array<uint8_t, 8>& key, int32_t r, float distance,
                                         float joint_yaw, float view_yaw, float pitch, float absolute_yaw,
                                         float camera_pitch);

}  // namespace tavrin
