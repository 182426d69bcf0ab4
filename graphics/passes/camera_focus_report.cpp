/*
 * Measures at intervals where the camera stands and looks relative to one joint of an avatar, and
 * packs the result into a 32-byte job. Everything outside comes through the callbacks of one
 * file-level source, which must be set first; without its enabled and copy_check callbacks nothing
 * is reported. report_camera_focus checks the deadline, takes the measurement, has the job built
 * and hands it over. A failed measurement is still sent, marked by its kind byte.
 */
#include "graphics/passes/camera_focus_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/bytes.h"
#include "graphics/front_end.h"
#include "protocol/jobs_avatars.h"

namespace tavrin {

namespace {

// The four values of the job's focus block.
namespace focus_value {
constexpr size_t distance = request_camera_focus::focus, facing = distance + 4, elevation = distance + 8,
                 aim_error = distance + 12;
}

constexpr float area_span = 65536.0f;
constexpr float written_pi = 3.141592f;

camera_focus_source source;

// The avatar's world matrix with its translation moved into the camera's
// cell.
mat4 world_in_camera_cell(const focus_avatar& avatar, const focus_camera& camera) {
  mat4 world = avatar.world;
  // The difference is wrapped to a signed byte, so the shorter way round the map's edge is taken:
  // avatar area 1 and camera area 255 give +2 cells, not -254. The level below is a plain
  // difference without wrapping.
  world.m[12] += float(int8_t(uint8_t(avatar.area[0] - camera.area[0]))) * area_span;
  world.m[13] += float(int32_t(avatar.level) - camera.level) * area_span;
  world.m[14] += float(int8_t(uint8_t(avatar.area[1] - camera.area[1]))) * area_span;
  return world;
}

}  // namespace

void set_camera_focus_source(const camera_focus_source& given) { source = given; }

int32_t angle_to_degrees(float radians) {
  const float degrees = radians * 57.29578f;
  // Written as a negated comparison so that NaN, for which every comparison is false, is caught
  // too. The bound also keeps the conversion and the + 3600 below within int32_t.
  if (!(std::fabs(degrees) < 2.0e9f)) return 0;  // not finite (an avatar's broken pose): no angle
  const int32_t t = int32_t(degrees);
  // The added ten turns keep the remainder from going negative for angles down to -3600. So -190
  // becomes 170, 270 becomes -90, and 180 stays 180.
  const int32_t n = (t + 3600) % 360;
  return n > 180 ? n - 360 : n;
}

int32_t measure_camera_focus(uint16_t session, uint32_t joint, float& distance, float& joint_yaw, float& view_yaw,
                             float& pitch) {
  // The outputs are cleared before any test, so a return of -2 leaves zeros and not old values.
  distance = joint_yaw = view_yaw = pitch = 0;
  focus_avatar avatar;
  if (!source.find_avatar || !source.find_avatar(session, avatar) || avatar.removed) return -2;
  // The joint comes from a script: one out of range measures nothing.
  if (joint >= camera_focus_joint_count || joint >= avatar.joint_count || !avatar.joints) return -2;
  focus_camera camera;
  if (source.read_camera) source.read_camera(camera);
  const mat4 a = world_in_camera_cell(avatar, camera);
  mat4 w;
  mat4_mul(avatar.joints[joint], a, w);
  // The camera's position can be subtracted directly because world_in_camera_cell has already
  // moved the avatar into the camera's cell.
  const vec3 v{w.m[12] - camera.position.x, w.m[13] - camera.position.y, w.m[14] - camera.position.z};
  distance = vec3_length(v) * 0.001f;
  joint_yaw = std::atan2(w.m[2], w.m[0]);
  view_yaw = std::atan2(v.x, v.z);
  pitch = std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z));
  return 0;
}

std::array<uint8_t, 32> camera_focus_job(const std::array<uint8_t, 8>& key, int32_t r, float distance,
                                         float joint_yaw, float view_yaw, float pitch, float absolute_yaw,
                                         float camera_pitch) {
  static_assert(request_camera_focus::size == 32);
  std::array<uint8_t, 32> job{};
  put_u32le(job.data(), request_camera_focus::code);
  std::memcpy(job.data() + request_camera_focus::script_key, key.data(), key.size());
  job[request_camera_focus::focus_kind] = r == 0 ? 1 : 0;
  put_f32le(job.data() + focus_value::distance, distance);
  const int32_t facing = angle_to_degrees(written_pi - absolute_yaw - joint_yaw);
  const int32_t elevation = angle_to_degrees(pitch);
  // The larger of the two weighted errors counts: 10 degrees off sideways and 4 off in height give
  // max(30, 20) = 30. The camera's pitch has the opposite sign to the measured one, so a perfect
  // aim makes their sum zero.
  const int32_t aim = std::max(3 * std::abs(angle_to_degrees(view_yaw - absolute_yaw)),
                               5 * std::abs(angle_to_degrees(-camera_pitch - pitch)));
  // Negative degrees keep their two's complement bits through the cast, so a reader must take the
  // field as signed.
  put_u32le(job.data() + focus_value::facing, uint32_t(facing));
  put_u32le(job.data() + focus_value::elevation, uint32_t(elevation));
  put_u32le(job.data() + focus_value::aim_error, uint32_t(aim));
  return job;
}

void report_camera_focus() {
  if (!source.enabled || !source.enabled() || !source.copy_check) return;
  const uint32_t now = source.frame_clock ? source.frame_clock() : gfx_frame_clock();
  focus_check_copy check;
  source.copy_check(check);
  // The signed difference survives the clock's wrap: a deadline of 5 at time 0xFFFFFFF0 is still
  // 21 ms ahead. At the deadline itself it waits one more tick.
  if (int32_t(check.deadline - now) >= 0) return;
  // The deadline moves on before the enabled test, so a disabled check also waits a full interval
  // before it is looked at again.
  if (source.set_deadline) source.set_deadline(now + camera_focus_interval_ms);
  // Copies the check afresh after the deadline was set, and the session, joint and key used below
  // come from this copy.
  if (!source.copy_check(check) || !check.enabled) return;
  float distance = 0, joint_yaw = 0, view_yaw = 0, pitch = 0;
  const int32_t r = measure_camera_focus(check.session, check.joint, distance, joint_yaw, view_yaw, pitch);
  focus_camera camera;
  if (source.read_camera) source.read_camera(camera);
  const std::array<uint8_t, 32> job =
      camera_focus_job(check.key, r, distance, joint_yaw, view_yaw, pitch, camera.absolute_yaw, camera.pitch);
  if (source.put_job) source.put_job(camera_focus_channel, job.data(), uint32_t(job.size()));
}

}  // namespace tavrin
