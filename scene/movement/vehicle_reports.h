// scene/movement/vehicle_reports.h: the jobs a driven vehicle sends about
// what it hits: the push of another vehicle (channel 0) and the collision
// reports for the scripts (channel 6). The avatar push is the own avatar's
// REQUEST_TYPE_PUSH_AVATAR (collide_and_slide.h).
//
// Render thread only (put_job through the movement hooks).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

constexpr uint8_t vehicle_push_channel = 0;
constexpr uint8_t vehicle_report_channel = 6;

// REQUEST_TYPE_PUSH_VEHICLE (32 bytes): the push and the contact point
// relative to the hit vehicle's position, mm, scene axes.
void send_push_vehicle(uint32_t hit_vehicle, const vec3& push, const vec3& contact_point);
// REQUEST_TYPE_VEHICLE_AVATAR_COLLISION (16 bytes): the session slot is
// the session number AND 0x3FF.
void send_vehicle_avatar_collision(uint32_t own_vehicle, uint16_t session, float impact);
// REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION (16 bytes).
void send_vehicle_vehicle_collision(uint32_t own_vehicle, uint32_t hit_vehicle, float impact);
// REQUEST_TYPE_VEHICLE_OBJECT_COLLISION (16 bytes).
void send_vehicle_object_collision(uint32_t own_vehicle, uint32_t object_id, float impact);

}  // namespace tavrin
