/*
 * Ties the general neighbour table to this world by supplying the actions it calls and the
 * positions it measures from. Position changes come in through set_link_places, and view_distance
 * reads distances back from the same table.
 */
#include "server/world/relay_links.h"

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/sessions.h"
#include "server/world/appearance_queue.h"
#include "server/world/relay_records.h"
#include "server/world/vehicle_relay.h"

namespace tavrin {

namespace {

// The table works with slots, but the vehicle calls take the subject as a session id and the
// receiver as a slot, hence the conversion of `of` alone.
class world_neighbour_actions : public neighbour_actions {
 public:
  void queue_appearance_pair(uint32_t b, uint32_t a) override { avatar_appearance_queue().push(b, a); }
  // Vehicles are sent only for sessions in the relay.
  bool in_world(uint32_t b) override { return relay_record(b).state == relay_in; }
  void send_current_move(uint32_t to, uint32_t of, uint32_t distance) override {
    send_vehicle_to_receiver(session_id(of), to, distance);
  }
  void send_empty_move(uint32_t to, uint32_t of, uint32_t distance) override {
    send_vehicle_gone(session_id(of), to, distance);
  }
};

}  // namespace

neighbour_table& relay_links() {
  static world_neighbour_actions actions;
  // Allocated and never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static neighbour_table* table = new neighbour_table(actions);
  return *table;
}

uint32_t view_distance(uint32_t receiver, uint32_t subject) {
  if (receiver == subject) program_error("view distance of a slot with itself");
  return relay_links().coarse_session_distance(receiver, subject);
}

void set_link_places(uint32_t slot, const uint8_t move[12], const uint32_t camera[3]) {
  neighbour_record& r = relay_links().record(slot);
  r.places[0] = {get_u32le(move), get_u32le(move + 4), get_u32le(move + 8)};
  r.places[1] = {camera[0], camera[1], camera[2]};
}

}  // namespace tavrin
