#include "server/world/relay_queries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "geometry/world_position.h"
#include "server/core/nearby_avatars.h"
#include "server/core/sessions.h"
#include "server/world/relay_links.h"
#include "server/world/seat_positions.h"
#include "transport/address.h"

namespace tavrin {

namespace {

constexpr uint32_t relay_neighbour_reach = 2000;   // link distance units
constexpr uint32_t nearby_session_reach = 1000;
constexpr uint8_t unresolvable_seat_flags = 0x06;

seated_move seated_move_of(uint32_t slot) {
  const uint8_t* m = relay_record(slot).move;
  seated_move out;
  out.x = get_u32le(m + move_x);
  out.y = get_u32le(m + move_y);
  out.z = get_i32le(m + move_z);
  out.seat_x = int16_t(get_u16le(m + move_seat_x));
  out.seat_y = int16_t(get_u16le(m + move_seat_y));
  out.seat_z = int16_t(get_u16le(m + move_seat_z));
  out.carrier_id = get_u32le(m + move_carrier_id);
  out.carrier_part = m[move_carrier_part];
  out.carrier_flags = m[move_carrier_flags];
  return out;
}

float metres_between(const seated_move& m, const uint32_t position[3]) {
  uint32_t place[3] = {m.x, m.y, uint32_t(m.z)};
  return fixed_position_distance(place, position);
}

// The tolerance of one place: with resolve, 114 when its seat cannot be
// resolved (the place becomes the seat's absolute place otherwise); without,
// 114 when it sits on a carrier whose seats are never resolved.
float seat_tolerance(seated_move& m, bool resolve) {
  if (resolve) return compute_absolute_move(m) < 0 ? unresolved_seat_tolerance : 0.0f;
  bool unresolvable = m.carrier_id != 0 && (m.carrier_flags & unresolvable_seat_flags) != 0;
  return unresolvable ? unresolved_seat_tolerance : 0.0f;
}

// The world's answers to the chat relay and the webcam notices.
class relay_nearby_view : public nearby_avatars {
 public:
  bool is_relayed(uint32_t session) override {
    return session < session_count && relay_record(session).state == relay_in;
  }
  const neighbour_set* neighbours_of(uint32_t session) override {
    return session < session_count ? &relay_links().record(session).neighbours : nullptr;
  }
  // The two distances are asked without the session lock, so seats are
  // resolved: a seat that cannot be counts with the seat tolerance.
  double distance_between_avatars(uint32_t a, uint32_t b) override {
    relay_distance d = voice_distance(a, b, true);
    return std::max(0.0, double(d.distance) - double(d.extra));
  }
  double distance_to_avatar(const uint8_t position[12], uint32_t b) override {
    uint32_t p[3] = {get_u32le(position), get_u32le(position + 4), get_u32le(position + 8)};
    relay_distance d = get_relay_position(b, p, true);
    return std::max(0.0, double(d.distance) - double(d.extra));
  }
  std::vector<uint32_t> nearby_sessions(uint32_t session, uint32_t max) override {
    if (session >= session_count) return {};
    return nearby_sessions_locked(session, max);
  }
};

// The links of a slot in distance order up to a reach, keeping those whose
// bit (visibility or relay row of the slot) is set.
template <class Keep, class Add>
void walk_links(uint32_t slot, uint32_t reach, Keep keep, Add add) {
  if (relay_record(slot).state != relay_in) return;
  for (auto [distance, other] : relay_links().record(slot).neighbours.by_distance()) {
    if (distance > reach) break;
    if (keep(other)) add(other);
  }
}

// The slot's move, copied under the session lock. Seats are resolved after
// the lock is released: resolving reads the database, and the database lock
// is always taken before the session lock (transactions hold it), never
// after.
seated_move copy_seated_move(uint32_t slot) {
  section_guard guard(session_lock());
  return seated_move_of(slot);
}

}  // namespace

relay_distance get_relay_position(uint32_t slot, const uint32_t position[3], bool resolve) {
  seated_move m = copy_seated_move(slot);
  relay_distance out;
  out.extra = resolve ? seat_tolerance(m, true) : unresolved_seat_tolerance;
  out.distance = metres_between(m, position);
  return out;
}

relay_distance voice_distance(uint32_t slot_a, uint32_t slot_b, bool resolve) {
  seated_move a, b;
  {
    section_guard guard(session_lock());
    a = seated_move_of(slot_a);
    b = seated_move_of(slot_b);
  }
  return voice_distance_of_moves(a, b, resolve);
}

relay_distance voice_distance_of_moves(seated_move a, seated_move b, bool resolve) {
  relay_distance out;
  if (a.carrier_id != 0 && a.carrier_id == b.carrier_id) {
    double dx = a.seat_x - b.seat_x, dy = a.seat_y - b.seat_y, dz = a.seat_z - b.seat_z;
    out.distance = float(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.001);
    return out;
  }
  out.extra = seat_tolerance(a, resolve) + seat_tolerance(b, resolve);
  uint32_t place_b[3] = {b.x, b.y, uint32_t(b.z)};
  out.distance = metres_between(a, place_b);
  return out;
}

float metres_to_move(const seated_move& m, const uint32_t position[3]) { return metres_between(m, position); }

void copy_relay_places(const uint32_t* slots, size_t count, relay_place* out) {
  section_guard guard(session_lock());
  for (size_t i = 0; i < count; ++i) {
    out[i].move = seated_move_of(slots[i]);
    for (int k = 0; k < 3; ++k) out[i].camera[k] = relay_record(slots[i]).camera[k];
  }
}

void get_avatar_position(uint32_t slot, uint32_t out[3]) {
  section_guard guard(session_lock());
  const uint8_t* m = relay_record(slot).move;
  for (int i = 0; i < 3; ++i) out[i] = get_u32le(m + 4 * i);
}

void get_camera_position(uint32_t slot, uint32_t out[3]) {
  section_guard guard(session_lock());
  for (int i = 0; i < 3; ++i) out[i] = relay_record(slot).camera[i];
}

std::vector<relay_neighbour> list_relay_neighbours(uint32_t slot, uint32_t max) {
  std::vector<relay_neighbour> out;
  const neighbour_table& table = relay_links();
  walk_links(
      slot, relay_neighbour_reach, [&](uint32_t other) { return table.move_bit(other, slot); },
      [&](uint32_t other) {
        if (out.size() >= max) program_error("more relay neighbours than the caller holds");
        out.push_back({other, view_distance(other, slot)});
      });
  return out;
}

std::vector<uint32_t> nearby_sessions_locked(uint32_t slot, uint32_t max) {
  std::vector<uint32_t> out;
  const neighbour_table& table = relay_links();
  walk_links(
      slot, nearby_session_reach, [&](uint32_t other) { return table.appearance_bit(other, slot); },
      [&](uint32_t other) {
        if (out.size() >= max) program_error("more nearby sessions than the caller holds");
        out.push_back(other);
      });
  return out;
}

std::vector<uint32_t> for_each_nearby_session(uint32_t slot, uint32_t max) {
  section_guard guard(session_lock());
  return nearby_sessions_locked(slot, max);
}

bool classify_address(const uint8_t address[16]) {
  net_address a;
  std::memcpy(a.bytes, address, 16);
  return !is_loopback_address(a) && !is_local_network_address(a);
}

void install_nearby_avatars_view() {
  static relay_nearby_view view;
  set_nearby_avatars(&view);
}

}  // namespace tavrin
