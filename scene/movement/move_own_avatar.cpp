/*
 * Advances the own avatar by one frame, working throughout on the single own_movement_state. A
 * server placement and the platform's motion go in before the place is saved, so the later
 * fallback and the moved test both measure from where the frame's own movement began. Physics runs
 * once enough time has gathered, while animation bits, teleport, blockings and publishing run on
 * every call. A contact travels from collide_and_slide through note_contact into the state's
 * result, and report_collision turns it into a job near the end.
 */
#include "scene/movement/move_own_avatar.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_avatars.h"
#include "scene/movement/animation_bits.h"
#include "scene/movement/blockings.h"
#include "scene/movement/collide_and_slide.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/platforms.h"
#include "scene/movement/steering.h"
#include "scene/movement/teleport.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"

namespace tavrin {

namespace {

bool finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A non-finite result of the frame's arithmetic: back to the saved place.
void keep_last_good_place(own_movement_state& state, const position_record& saved) {
  // Velocity is tested too, because a bad velocity would spoil the place at the next integration.
  if (finite(state.place.position) && finite(state.velocity)) return;
  write_trace("warning: own avatar movement gave a value that is not a number : last place kept\n");
  state.place = saved;
  state.velocity = {};
}

// Dropping the anchor keeps follow_platform from moving a seated avatar. When the seat's object is
// not in view, the area known from an earlier step stays.
void stay_seated(own_movement_state& state, uint32_t seat_object) {
  state.anchor.anchored = false;
  state.view_refresh = true;
  uint16_t area = 0, index = 0;
  if (find_object_in_view(seat_object, area, index) == 0) {
    state.seat_area_known = true;
    state.seat_area = area;
  }
}

// Reports on change: touching the same mesh part for three steps sets the result once. A step
// without contact clears the memory, so touching it again counts as new.
void note_contact(own_movement_state& state, const slide_contact& contact) {
  if (!contact.found) {
    state.reported.index = no_contact;
    return;
  }
  const reported_contact& last = state.reported;
  if (last.index == contact.index && last.area == contact.area && last.mesh_part == contact.mesh_part) return;
  state.result = {true, contact.index, contact.area, contact.mesh_part, contact.normal};
  state.reported = {contact.index, contact.area, contact.mesh_part};
}

void run_physics(own_movement_state& state, const movement_input& input, const movement_restrictions& limits,
                 float dt, const position_record& saved) {
  vec3 change = steer_own_avatar(state, input, limits, dt);
  apply_gravity_or_damping(state, change, dt);
  vec3_add(state.velocity, change, state.velocity);
  const impulse_take impulse = take_movement_impulse();
  vec3_add(state.velocity, impulse.vector, state.velocity);
  vec3_add(state.velocity, state.carrier_push, state.velocity);
  // The sign of the dot product is taken after the push is added, so it tells whether the
  // resulting velocity goes along with the push.
  if (impulse.limit == 1) limit_own_speed(state, input, limits, vec3_dot(state.carrier_push, state.velocity) > 0);
  // Checked before the sweep so that collide_and_slide starts from finite numbers; the second
  // check catches what the sweep itself produces.
  keep_last_good_place(state, saved);

  uint32_t seat_object = 0;
  if (own_avatar_seated(seat_object)) {
    stay_seated(state, seat_object);
    return;
  }
  state.seat_area_known = false;
  slide_contact contact;
  collide_and_slide(state, dt, contact);
  keep_last_good_place(state, saved);
  // Counts unseated physics steps, not frames; a countdown of 1 releases the anchor in this step.
  if (state.anchor.anchored && --state.anchor.countdown <= 0) state.anchor.anchored = false;
  note_contact(state, contact);
}

bool same_place(const position_record& a, const position_record& b) {
  // The rotation is compared bit by bit, so the slightest turn counts as movement, while a shift
  // below not_moved_distance does not.
  vec3 difference;
  vec3_sub(a.position, b.position, difference);
  return vec3_length(difference) < not_moved_distance && a.area_x == b.area_x && a.area_y == b.area_y &&
         a.area_z == b.area_z && std::memcmp(&a.rotation, &b.rotation, sizeof a.rotation) == 0;
}

// The login's or the module reset's place, handed over from another thread.
void take_server_placement(own_movement_state& state) {
  position_record placed;
  if (!take_own_placement(placed)) return;
  state.place = placed;
  state.velocity = {};
  state.anchor.anchored = false;
}

uint32_t object_id_of_slot(uint16_t area, uint16_t index) {
  const area_in_view* found = find_area_in_view(area);
  if (!found || index >= found->slots.size()) return 0;
  return found->slots[index].object_id;
}

// The result is cleared at the start of each frame, so a contact is sent at most once. One held
// back here is not retried while it lasts, since note_contact has already remembered it.
void report_collision(own_movement_state& state) {
  if (!state.result.found || own_session_passive()) return;
  const uint32_t object_id = object_id_of_slot(state.result.area, state.result.index);
  if (object_id == 0 || !running_full_client()) return;
  send_collision_event(object_id, state.result.mesh_part, state.result.normal);
}

}  // namespace

void send_collision_event(uint32_t object_id, int32_t mesh_part, const vec3& normal) {
  uint8_t job[request_event_collision::size] = {};
  put_u32le(job, request_event_collision::code);
  put_u32le(job + request_event_collision::object_id, object_id);
  // One byte travels, so a mesh part of -1 goes out as 255. The position field that follows
  // carries the contact normal.
  job[request_event_collision::kind] = uint8_t(mesh_part);
  put_f32le(job + request_event_collision::position, normal.x);
  put_f32le(job + request_event_collision::position + 4, normal.y);
  put_f32le(job + request_event_collision::position + 8, normal.z);
  put_movement_job(2, job, sizeof job);
}

void move_own_avatar() {
  own_movement_state& state = own_movement();
  take_server_placement(state);
  const uint32_t now = movement_tick();
  const movement_restrictions limits = current_restrictions();

  if (state.anchor.anchored) follow_platform(state);
  const bool was_anchored = state.anchor.anchored;
  const position_record saved = state.place;
  state.result = {};

  // Unsigned subtraction survives the tick's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  float dt = float(uint32_t(now - state.last_physics_tick)) * 0.001f;
  if (dt > physics_max_step) dt = physics_max_step;
  // The tick is left alone when the step is too short, so two 8 ms frames add up to one 16 ms
  // step. Input is taken inside the branch and therefore waits for a step as well.
  if (dt >= physics_min_step) {
    state.last_physics_tick = now;
    state.last_input = take_movement_input();
    run_physics(state, state.last_input, limits, dt, saved);
  }

  update_animation_bits(state, state.last_input, limits, now);
  carry_out_teleport(state, limits);
  apply_blockings(state, saved);

  state.not_moved = same_place(saved, state.place);
  // A moved or newly anchored avatar needs its place on the platform recorded afresh. A free one
  // that hardly moved gets the exact saved place back, so drifts of 0.4 mm a frame cannot add up.
  if (state.anchor.anchored) {
    if (!was_anchored || !state.not_moved) attach_to_platform(state);
  } else if (state.not_moved) {
    state.place = saved;
  }
  report_collision(state);
  // The leash physics sets these again in the next frame while it holds.
  state.carried = false;
  state.force_teleport = false;
  publish_own_avatar_position();
}

}  // namespace tavrin
