/*
 * Runs the one vehicle that the seated user controls, from the seat state to the moves sent out.
 * move_vehicles compares the seat's change number with the last one seen, stops a running vehicle
 * when it differs, starts one from the seat's parameters and advances it by a bounded time step.
 * Within a step, controls and surroundings add to the body's force and torque, integrate turns
 * these into momentum, and the collision code moves the place. Results that are not finite are
 * undone before anything is sent. The state lives in a single object shared by these functions,
 * without a lock.
 */
#include "scene/movement/vehicle_physics.h"

#include <cmath>
#include <string>

#include "foundation/trace.h"
#include "geometry/world_position.h"
#include "scene/movement/height_limits.h"
#include "scene/movement/instance_mesh_bounds.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/part_transforms.h"
#include "scene/movement/vehicle_animation.h"
#include "scene/movement/vehicle_controls.h"
#include "scene/movement/vehicle_forces.h"
#include "scene/movement/vehicle_hooks.h"
#include "scene/movement/vehicle_reports.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

// Start values for the last-sent state, chosen to be unlike the real one. The place is recorded
// 640 mm too high, far over the 1 mm threshold, so the first completed step normally sends a move
// even if the vehicle stands still.
constexpr float first_send_raise = 640.0f;
constexpr float first_send_steering = 16.0f;
constexpr float sent_distance = 1.0f;
// Compared with the change of single quaternion components, not with an angle.
constexpr float sent_rotation_change = 0.00001f;

driven_vehicle vehicle;

vec3 scaled(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
bool finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const quat& q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }

// Hands a default move to the local hook but does not send one. It needs the old vehicle_id, so it
// has to run before start_vehicle resets the state.
void stop_vehicle() {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  vehicle_move_fields stop;
  if (hooks.apply_move) hooks.apply_move(vehicle.body.vehicle_id, stop, true);
  vehicle.running = false;
}

// The vehicle's own instances: the first two locations of its moving object
// record, else its slot in the object map.
void note_own_instances(vehicle_body_state& body) {
  // Cleared first so that numbers from an earlier step cannot linger. simulate calls this on each
  // step, which lets the numbers follow an object whose slot changes.
  body.own_instances[0] = body.own_instances[1] = {no_own_instance, 0};
  if (const moving_object_record* record = find_moving_object(body.vehicle_id)) {
    for (size_t i = 0; i < record->locations.size() && i < 2; ++i)
      body.own_instances[i] = {uint16_t(record->locations[i].object_number), record->locations[i].area};
    // A record without locations falls through to the search in the object map.
    if (!record->locations.empty()) return;
  }
  uint16_t area = 0, number = 0;
  if (find_object_in_view(body.vehicle_id, area, number) >= 0) body.own_instances[0] = {number, area};
}

// The collision box holds every mesh of the vehicle around its origin.
void widen_box_by_meshes(vehicle_constants& constants, const vehicle_body_state& body) {
  for (const vehicle_slot& instance : body.own_instances) {
    if (instance.object_number == no_own_instance) continue;
    vec3 low, high;
    // Without known bounds the instance is skipped and the box keeps the size it has so far.
    if (!instance_mesh_bounds(instance.area, instance.object_number, low, high)) continue;
    // The box is centred on the origin, so the farther side counts twice: a mesh from -300 to 500
    // mm needs 1000 mm, not 800. The box can grow here but not shrink.
    constants.box_size.x = std::fmax(constants.box_size.x, 2 * std::fmax(-low.x, high.x));
    constants.box_size.y = std::fmax(constants.box_size.y, 2 * std::fmax(-low.y, high.y));
    constants.box_size.z = std::fmax(constants.box_size.z, 2 * std::fmax(-low.z, high.z));
  }
}

// The seat object's pose, or a zero pose when it is not in view.
position_record object_place(uint32_t object_id) {
  position_record place;
  uint32_t world[3] = {};
  uint64_t packed = 0;
  if (object_world_pose(object_id, world, packed) == 0) {
    local_position local;
    fixed24_8_to_vec3(world, local);
    set_place(place, local);
    unpack_rotation(packed, place.rotation);
  }
  // Done on both paths, because later steps read the axes from the matrix and need it to match the
  // rotation.
  quat_to_mat3(place.rotation, place.matrix);
  return place;
}

bool start_vehicle(const vehicle_seat_state& seat, uint32_t now) {
  // A refused record is not tried again until the seat's change number differs. Without this, each
  // call would parse it and write the warning again.
  if (vehicle.refused && vehicle.refused_change == seat.change) return false;
  vehicle_constants constants;
  std::string refusal;
  if (!derive_vehicle_constants(seat.parameters.data(), constants, refusal)) {
    write_trace("warning: vehicle parameters of object %u refused: %s\n", seat.object_id, refusal.c_str());
    vehicle.refused = true;
    vehicle.refused_change = seat.change;
    return false;
  }
  // These values must survive the reset below. If seen_change were lost, the next call of
  // move_vehicles could take the same seat state for a new one and stop the vehicle.
  const uint32_t change = vehicle.seen_change;
  const bool joystick_missing = vehicle.joystick_missing;
  vehicle = {};
  vehicle.seen_change = change;
  vehicle.seen_any = true;
  vehicle.joystick_missing = joystick_missing;
  vehicle.constants = constants;
  vehicle.body.vehicle_id = seat.object_id;
  // Identity rotations, so that meshes begin unturned.
  for (quat& q : vehicle.body.mesh_rotations) q = {0, 0, 0, 1};
  vehicle.place = object_place(seat.object_id);
  vehicle.start_place = vehicle.place;
  // Needs vehicle_id from above, and the widening of the box needs the instances noted here.
  note_own_instances(vehicle.body);
  widen_box_by_meshes(vehicle.constants, vehicle.body);
  vehicle.body.last_heading = float(quat_to_heading(vehicle.place.rotation));
  vehicle.last_sent_place = vehicle.place;
  vehicle.last_sent_place.position.y += first_send_raise;
  vehicle.last_sent_steering = first_send_steering;
  // The ticks start equal, so the call that starts the vehicle measures an elapsed time of 0 and
  // does not count time from before the start.
  vehicle.start_tick = vehicle.last_control_tick = vehicle.physics_tick = now;
  vehicle.last_contact.slot.object_number = 0xFFFF;
  vehicle.running = true;
  const vehicle_hooks& hooks = current_vehicle_hooks();
  vec3 linear, angular;
  // Pushes waiting from before the start are taken and dropped, so they do not reach the first
  // step.
  if (hooks.take_pushes) hooks.take_pushes(linear, angular);
  return true;
}

// Each wheel standing on an object rises with it.
void follow_platforms(driven_vehicle& v) {
  bool any = false;
  int32_t lowest = 0, highest = 0;
  for (int i = 0; i < v.constants.wheels; ++i) {
    const vehicle_wheel& wheel = v.body.wheels[i];
    if (!wheel.touching || wheel.slot.object_number == 0xFFFF) continue;
    const area_in_view* area = find_area_in_view(wheel.slot.area);
    // The area may have left the view or hold fewer slots than the wheel's number; such a wheel is
    // passed over.
    if (!area || wheel.slot.object_number >= area->slots.size()) continue;
    // Subtracts as unsigned and then reads the result as signed, so the difference survives a wrap
    // of the height: 100 minus 0xFFFFFFF0 gives 116.
    const int32_t moved = int32_t(uint32_t(area->slots[wheel.slot.object_number].world_position[2]) - wheel.object_height);
    lowest = any ? std::min(lowest, moved) : moved;
    highest = any ? std::max(highest, moved) : moved;
    any = true;
  }
  if (!any || (lowest == 0 && highest == 0)) return;
  v.place.position.y += float(lowest + highest) / 256.0f;
  vec3 unused;
  wrap_place(v.place, unused);
}

void take_received_pushes(vehicle_body_state& body, float dt) {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  if (!hooks.take_pushes) return;
  vec3 linear, angular;
  hooks.take_pushes(linear, angular);
  if (linear.x == 0 && linear.y == 0 && linear.z == 0) return;
  // Divided by dt because integrate multiplies by dt again, so a push changes momentum by the same
  // amount whatever the step length. A push of 500 at dt 0.02 becomes a force of 25000 and adds
  // 500.
  vec3_add(body.force, scaled(linear, 1.0f / dt), body.force);
  vec3_add(body.torque, scaled(angular, 1.0f / dt), body.torque);
}

// Turns the collected force and torque into momentum, damps it, then caps the speed. The cap comes
// last so that it holds for the momentum passed to the collision code. The place is not moved
// here.
void integrate(driven_vehicle& v, float dt, uint32_t now) {
  vehicle_body_state& body = v.body;
  vec3_add(body.momentum, scaled(body.force, dt), body.momentum);
  vec3_add(body.angular_momentum, scaled(body.torque, dt), body.angular_momentum);
  // The force functions add to these sums, so they must be emptied or this step's forces would act
  // again in the next.
  body.force = {};
  body.torque = {};
  // Unsigned subtraction stays right when the tick counter wraps. After a long enough time without
  // control input, a fixed 0.995 replaces the vehicle's own damping factors.
  if (now - v.last_control_tick > vehicle_idle_ms) {
    body.momentum = scaled(body.momentum, 0.995f);
    body.angular_momentum = scaled(body.angular_momentum, 0.995f);
  } else {
    body.momentum = scaled(body.momentum, v.constants.forward_damping);
    body.angular_momentum = scaled(body.angular_momentum, v.constants.turning_damping);
  }
  const float speed = vec3_length(body.momentum) * v.constants.inverse_mass;
  // Scales the whole vector, which keeps its direction: 12000 mm/s with a limit of 10000 is
  // multiplied by about 0.833. The division is sound because the speed is above a positive limit
  // here.
  if (v.constants.max_speed > 0 && speed > v.constants.max_speed)
    body.momentum = scaled(body.momentum, v.constants.max_speed / speed);
}

// Removes the part of v that lies along the axis, which must have unit length: (3, 4, 0) without
// (1, 0, 0) leaves (0, 4, 0).
vec3 without_along(const vec3& v, const vec3& axis) {
  vec3 out;
  vec3_sub(v, scaled(axis, vec3_dot_f32(v, axis)), out);
  return out;
}

// One or two wheels on the ground hold the body upright.
void constrain_to_wheels(driven_vehicle& v) {
  // Vehicles with three or four wheels, and those with no wheel on the ground, may tilt freely.
  if (v.body.wheels_touching == 0 || v.constants.wheels > 2) return;
  position_record& place = v.place;
  // The axes are copied from the matrix before the rotation is changed, so the spin is corrected
  // against the pose the step has had so far.
  const vec3 right{place.matrix.m[0], place.matrix.m[1], place.matrix.m[2]};
  const vec3 up{place.matrix.m[3], place.matrix.m[4], place.matrix.m[5]};
  const vec3 forward{place.matrix.m[6], place.matrix.m[7], place.matrix.m[8]};
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(place.rotation, heading, pitch, roll);
  vec3& spin = v.body.angular_momentum;
  // One wheel keeps only the heading, and only the spin about the up axis.
  if (v.constants.wheels == 1) {
    quat_from_heading(heading, place.rotation);
    // Two wheels in line, one behind the other, may pitch with the ground but not roll, so the
    // spin about the forward axis goes too.
    spin = scaled(up, vec3_dot_f32(spin, up));
  } else if (v.constants.wheelbase > 0) {
    // Roll is set to 0 while heading and pitch are kept.
    quat_from_angles(heading, pitch, 0, place.rotation);
    spin = without_along(spin, forward);
  } else {
    // Two wheels side by side are the reverse case: roll is kept, pitch is set to 0 and the spin
    // about the right axis is removed.
    quat_from_angles(heading, 0, roll, place.rotation);
    spin = without_along(spin, right);
  }
  // The collision step that follows receives this place, so the matrix must match the corrected
  // rotation.
  quat_to_mat3(place.rotation, place.matrix);
}

bool place_changed(const driven_vehicle& v) {
  const position_record& a = v.place;
  const position_record& b = v.last_sent_place;
  // Positions are relative to their area, so they can be compared only when the areas are equal.
  if (a.area_x != b.area_x || a.area_y != b.area_y || a.area_z != b.area_z) return true;
  vec3 moved;
  vec3_sub(a.position, b.position, moved);
  if (vec3_length(moved) > sent_distance) return true;
  return std::fabs(a.rotation.x - b.rotation.x) >= sent_rotation_change ||
         std::fabs(a.rotation.y - b.rotation.y) >= sent_rotation_change ||
         std::fabs(a.rotation.z - b.rotation.z) >= sent_rotation_change;
}

// Entry 0 carries the vehicle's own rotation and mesh k - 1 goes to entry k. With a mesh_count of
// 4 the count is 5; blank meshes between used ones are included to keep the numbering. The largest
// count is 32, which fits the byte.
vehicle_move_fields build_move(const driven_vehicle& v) {
  vehicle_move_fields move;
  place_world_position(v.place, move.world_position);
  move.state = v.body.state_byte;
  move.count = uint8_t(v.constants.mesh_count + 1);
  move.rotations[0] = sent_rotation(v.constants, v.body, v.place);
  for (int32_t k = 1; k <= v.constants.mesh_count; ++k) {
    move.rotations[k] = v.body.mesh_rotations[k - 1];
    move.markers[k] = v.constants.meshes[k - 1].marker;
  }
  return move;
}

// Compares with the last sent state, not with the previous step, so slow drift adds up: at 0.4 mm
// per step the third step reaches 1.2 mm and is sent. A change of steering or state byte is enough
// by itself.
void send_when_changed(driven_vehicle& v) {
  if (!place_changed(v) && v.body.steering == v.last_sent_steering && v.body.state_byte == v.last_sent_state) return;
  // Recorded whether or not the hooks are set.
  v.last_sent_place = v.place;
  v.last_sent_steering = v.body.steering;
  v.last_sent_state = v.body.state_byte;
  const vehicle_move_fields move = build_move(v);
  const vehicle_hooks& hooks = current_vehicle_hooks();
  if (hooks.apply_move) hooks.apply_move(v.body.vehicle_id, move, true);
  if (hooks.send_move) hooks.send_move(v.body.vehicle_id, move);
}

void report_object_contact(const vehicle_contact& contact) {
  if (!contact.found || own_session_passive()) return;
  const area_in_view* area = find_area_in_view(contact.slot.area);
  // The slot is looked up again in the current view, and a contact whose area or slot is gone is
  // dropped.
  if (!area || contact.slot.object_number >= area->slots.size()) return;
  const uint32_t object_id = area->slots[contact.slot.object_number].object_id;
  if (object_id == 0) return;
  send_vehicle_object_collision(vehicle.body.vehicle_id, object_id, contact.impact);
}

// A frame contact is reported once: only when it differs from the last.
vehicle_contact new_contact(driven_vehicle& v, const vehicle_contact& found) {
  // Losing contact clears the memory, so touching the same object again counts as new. Contacts A,
  // A, none, A are reported at the first and the fourth step.
  if (!found.found) {
    v.last_contact = {};
    v.last_contact.slot.object_number = 0xFFFF;
    return {};
  }
  if (found.slot == v.last_contact.slot && found.mesh_part == v.last_contact.mesh_part) return {};
  v.last_contact = found;
  return found;
}

bool state_is_finite(const driven_vehicle& v) {
  return finite(v.place.position) && finite(v.place.rotation) && finite(v.body.momentum) &&
         finite(v.body.angular_momentum);
}

// A non-finite result: back to the last good place, stopped.
bool keep_last_good(driven_vehicle& v, const position_record& good) {
  // Returns false when the state is usable. Otherwise it also clears the momentum and force sums,
  // since restoring the place alone would let a bad value spoil the next step.
  if (state_is_finite(v)) return false;
  write_trace("warning: vehicle motion gave a value that is not a number : last place kept\n");
  v.place = good;
  v.body.momentum = {};
  v.body.angular_momentum = {};
  v.body.force = {};
  v.body.torque = {};
  v.body.target_forward = 0;
  return true;
}

// One step in a fixed order: the functions that add force come before integrate, which uses and
// clears the sums, and sending comes last so that it sees the final place, mesh rotations and
// state byte.
void simulate(driven_vehicle& v, float dt, uint32_t now, vehicle_contact& frame_contact) {
  // Copied before anything moves the place, as the pose to return to when the step fails.
  const position_record good = v.place;
  note_own_instances(v.body);
  if (read_vehicle_controls(v, now)) v.last_control_tick = now;
  follow_platforms(v);
  update_control_angles(v.constants, v.body, v.place, dt);
  apply_control_forces(v.constants, v.body, v.place, dt);
  apply_wheel_forces(v.constants, v.body, v.place, dt);
  apply_friction_forces(v.constants, v.body, v.place, dt);
  apply_floating_forces(v.constants, v.body, v.place, v.start_place, float(now - v.start_tick) * 0.001f, dt);
  take_received_pushes(v.body, dt);
  integrate(v, dt, now);
  constrain_to_wheels(v);
  // Tested before the collision code so that it does not receive bad numbers, and again afterwards
  // because it changes the place. An early return leaves frame_contact untouched and sends
  // nothing.
  if (keep_last_good(v, good)) return;
  vehicle_contact found;
  collide_and_move_vehicle(v.place, v.constants, v.body, dt, found);
  if (keep_last_good(v, good)) return;
  frame_contact = new_contact(v, found);
  // The collision step takes the place by reference and may turn it, so the matrix is rebuilt
  // before the meshes use it.
  quat_to_mat3(v.place.rotation, v.place.matrix);
  update_rotating_meshes(v.constants, v.body, v.place, dt);
  update_state_byte(v.body);
  send_when_changed(v);
}

}  // namespace

void move_vehicles() {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  vehicle_seat_state seat;
  if (!hooks.seat_state || !hooks.seat_state(seat)) return;
  // A new change number ends the current run. If the seat still gives control, the vehicle starts
  // again with the new parameters in this same call.
  if (!vehicle.seen_any || seat.change != vehicle.seen_change) {
    vehicle.seen_any = true;
    vehicle.seen_change = seat.change;
    if (vehicle.running) stop_vehicle();
  }
  if (!seat.control) return;
  const uint32_t now = movement_tick();
  if (!vehicle.running && !start_vehicle(seat, now)) return;

  vehicle_contact frame_contact;
  // Seconds since the last step, capped so that a long pause does not become one huge step; the
  // time above the cap is lost.
  const float elapsed = std::fmin(float(now - vehicle.physics_tick) * 0.001f, vehicle_max_step);
  // A shorter time is not discarded: physics_tick stays where it is, so the time builds up over
  // several calls until it is enough for a step.
  if (elapsed >= vehicle_min_step) {
    vehicle.physics_tick = now;
    simulate(vehicle, elapsed, now, frame_contact);
  }
  report_object_contact(frame_contact);
}

// Gives access to the live object, not a copy. A start or reset replaces its contents while the
// reference remains valid.
driven_vehicle& current_vehicle() { return vehicle; }

// Drops the state without applying a move, unlike stop_vehicle, and resets the report limits with
// it.
void reset_driven_vehicle() {
  vehicle = {};
  reset_vehicle_report_limits();
}

}  // namespace tavrin
