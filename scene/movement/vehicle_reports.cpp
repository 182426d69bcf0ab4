/*
 * Fills zeroed byte arrays on the stack with little-endian fields and hands each one to
 * put_movement_job. The three collision reports go through one template that writes two ids and an
 * impact; the push of another vehicle has its own layout with two vectors.
 */
#include "scene/movement/vehicle_reports.h"

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "protocol/jobs_scripts.h"
#include "scene/movement/movement_hooks.h"

namespace tavrin {

namespace {

void put_vec3(uint8_t* at, const vec3& v) {
  put_f32le(at, v.x);
  put_f32le(at + 4, v.y);
  put_f32le(at + 8, v.z);
}

// The three 16-byte reports share one shape: type, two u32, the impact.
template <class Job>
void send_report(uint32_t first, uint32_t second, float impact) {
  uint8_t job[Job::size] = {};
  put_u32le(job, Job::code);
  put_u32le(job + 4, first);
  put_u32le(job + 8, second);
  put_f32le(job + 12, impact);
  put_movement_job(vehicle_report_channel, job, sizeof job);
}

}  // namespace

void send_push_vehicle(uint32_t hit_vehicle, const vec3& push, const vec3& contact_point) {
  uint8_t job[request_push_vehicle::size] = {};
  put_u32le(job, request_push_vehicle::code);
  put_u32le(job + request_push_vehicle::vehicle_id, hit_vehicle);
  put_vec3(job + request_push_vehicle::vectors, push);
  // The contact point starts 12 bytes after the push, behind its three 4-byte floats.
  put_vec3(job + request_push_vehicle::vectors + 12, contact_point);
  put_movement_job(vehicle_push_channel, job, sizeof job);
}

void send_vehicle_avatar_collision(uint32_t own_vehicle, uint16_t session, float impact) {
  // send_report writes its second value at byte 8 for any job type, so the field's offset is
  // checked here at compile time.
  static_assert(request_vehicle_avatar_collision::avatar == 8);
  // Keeps the low ten bits: session 1025 (0x401) is sent as 1.
  send_report<request_vehicle_avatar_collision>(own_vehicle, uint32_t(session & 0x3FF), impact);
}

void send_vehicle_vehicle_collision(uint32_t own_vehicle, uint32_t hit_vehicle, float impact) {
  static_assert(request_vehicle_vehicle_collision::other_vehicle == 8);
  send_report<request_vehicle_vehicle_collision>(own_vehicle, hit_vehicle, impact);
}

void send_vehicle_object_collision(uint32_t own_vehicle, uint32_t object_id, float impact) {
  static_assert(request_vehicle_object_collision::object == 8);
  send_report<request_vehicle_object_collision>(own_vehicle, object_id, impact);
}

}  // namespace tavrin
