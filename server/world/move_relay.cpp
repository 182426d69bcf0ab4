/*
 * Turns each session's move reports into timed sends to the other sessions in the relay. A report
 * is stored in the slot's relay record and schedules pending sends both ways over its links, due
 * sooner the smaller the view distance. The tick task batches due sends by receiver into events,
 * and each pair sent then waits as unacknowledged until a matching checksum comes back or its
 * resend tick makes it pending again. Entering links a slot with those already inside, and leaving
 * removes its links and pairs, so the tables name linked slots only. Records, links and tables
 * change under the session lock.
 */
#include "server/world/move_relay.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "foundation/program_error.h"
#include "protocol/jobs_moves.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/appearance_queue.h"
#include "server/world/move_ack_queue.h"
#include "server/world/relay_links.h"
#include "server/world/relay_records.h"
#include "server/world/vehicle_relay.h"
#include "transport/job_types.h"

namespace tavrin {

// Allocated on first use and not deleted here, so the reference stays valid for the rest of the
// process, even while other statics are destroyed.
move_relay_tables& relay_tables() {
  static move_relay_tables* tables = new move_relay_tables;
  return *tables;
}

static uint32_t adler32_of(const uint8_t* bytes, size_t length) {
  uint32_t value = adler32_start;
  adler32_update(value, bytes, length);
  return value;
}

// Ticks are walked in order only while the counter is far from its wrap;
// just after it wrapped every entry is tested on its own.
static bool walk_whole_set(uint32_t now) { return now <= 65536; }

// ---- Scheduling --------------------------------------------------------

// The receiver gets the subject's state at now + view distance, or earlier
// when a send is pending already.
static void schedule_send(pair_tick_set& pending, const neighbour_table& links,
                          uint32_t receiver, uint32_t subject, uint32_t now, bool subject_major) {
  uint32_t due = 0;
  bool found = subject_major ? pending.find_by_subject(receiver, subject, due)
                             : pending.find(receiver, subject, due);
  // A due that has come cannot be lowered by now + distance while that sum
  // does not wrap.
  if (found && due <= now && now <= 0xFFFFFFFFu - max_view_distance) return;
  // A pending due is only ever lowered. With now 10000 and a distance of 200 the new due is 10200:
  // it replaces a due of 10300, but a due of 10150 stays. Frequent reports therefore cannot keep
  // pushing a send into the future.
  uint32_t new_due = now + links.coarse_session_distance(receiver, subject);
  if (!found) {
    pending.insert(pair_key(receiver, subject), new_due);
  } else if (new_due < due) {
    pending.assign(pair_key(receiver, subject), new_due);
  }
}

// Whether every pair of the mover and its links is pending, both ways,
// with a due that has come: scheduling them would change nothing. Pending
// sends only ever name linked slots, so full counts mean every link.
static bool pairs_all_due(const pair_tick_set& pending, uint32_t mover, uint32_t links,
                          uint32_t now) {
  // The test on now mirrors the one in schedule_send: near the wrap, now + distance may come out
  // as a small number that would still replace a due. The counts stand in for a walk: with 3
  // links, both must be 3. ticks_at_most may answer false although the dues have come, which costs
  // only a needless walk.
  return now <= 0xFFFFFFFFu - max_view_distance && pending.count_as_receiver(mover) == links &&
         pending.count_as_subject(mover) == links && pending.ticks_at_most(mover, now);
}

// schedule_pair for the mover and every link: the other receives the
// mover's state, then the mover the other's. Each key is touched once, so
// the walk's order does not change the outcome.
static void schedule_with_links(uint32_t mover, uint32_t now) {
  pair_tick_set& pending = relay_tables().pending_move_sends;
  const neighbour_table& table = relay_links();
  const neighbour_set& links = relay_links().record(mover).neighbours;
  // A mover that reports faster than its sends go out ends here often, without touching a single
  // link.
  if (pairs_all_due(pending, mover, links.size(), now)) return;
  links.for_each_by_session([&](uint32_t other, uint32_t) {
    if (other == mover) program_error("view distance of a slot with itself");
    schedule_send(pending, table, other, mover, now, true);
    schedule_send(pending, table, mover, other, now, false);
  });
  // The walk left every due of the mover at most now + max_view_distance;
  // a bound beyond that dates from before the tick counter wrapped.
  uint32_t bound = pending.tick_bound(mover);
  // Bounds rise with insertions and do not fall on erasure, so a bound of 4294967000 would outlive
  // the wrap and keep pairs_all_due false for this slot. The rescan recomputes it from the ticks
  // still held. Testing bound > now first keeps the subtraction from wrapping.
  if (bound > now && bound - now > max_view_distance) pending.rescan_tick_bounds(mover);
}

// Recomputes the slot's links through update_neighbour_pair. A false result means the other side
// does not hold the link, which breaks the rule that links exist on both sides.
static void refresh_links(uint32_t slot) {
  neighbour_table& table = relay_links();
  table.record(slot).neighbours.for_each_by_session([&](uint32_t other, uint32_t) {
    if (other == slot) program_error("a relay slot is linked with itself");
    if (!table.update_neighbour_pair(slot, other)) program_error("a relay link is one-sided");
  });
}

// The link record keeps its own copy of the two places for distance work, so the relay record and
// the link places must change together.
static void store_move(uint32_t slot, const uint8_t move[36], const uint32_t camera[3]) {
  session_relay_record& r = relay_record(slot);
  std::memcpy(r.move, move, avatar_move_record_size);
  std::memcpy(r.camera, camera, sizeof r.camera);
  set_link_places(slot, r.move, r.camera);
}

// Takes in one report. A small move leaves the link refresh to refresh_one_session, while a jump
// beyond teleport_distance, by avatar or camera, refreshes the links at once.
void relay_avatar_move(uint32_t slot, const uint8_t move[36], const uint32_t camera[3],
                       uint32_t now) {
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(slot);
  if (r.state != relay_in) return;
  const neighbour_record& links = relay_links().record(slot);
  // The move starts with three little-endian 32-bit coordinates. They are compared with the places
  // of the previous report, so this must happen before store_move overwrites those.
  avatar_place new_move{get_u32le(move), get_u32le(move + 4), get_u32le(move + 8)};
  avatar_place new_camera{camera[0], camera[1], camera[2]};
  bool teleport = coarse_place_distance(new_move, links.places[0]) > teleport_distance ||
                  coarse_place_distance(new_camera, links.places[1]) > teleport_distance;
  // Schedules with the places still stored from before the jump, so sessions near the place being
  // left hear of it soon. The call at the end schedules again with the new places, and since
  // schedule_send only lowers dues, each pair keeps the earlier one. With distances of 40 before
  // and 900 after, at tick 10000, the due is 10040.
  if (teleport) schedule_with_links(slot, now);
  store_move(slot, move, camera);
  if (teleport) {
    refresh_links(slot);
  } else {
    // A slot queued already keeps its position, so steady reports do not push it back in the
    // queue.
    relay_tables().refresh_queue.insert(slot);
  }
  schedule_with_links(slot, now);
}

// ---- Requests ----------------------------------------------------------

int32_t treat_request_my_avatar_move(uint8_t, uint32_t session, const uint8_t* job) {
  // Read once, so the dues of the sends and of the acknowledgement count from the same tick.
  uint32_t now = server_io().tick_count();
  using layout = request_my_avatar_move;
  uint32_t camera[3] = {get_u32le(job + layout::camera_x), get_u32le(job + layout::camera_y),
                        get_u32le(job + layout::camera_z)};
  relay_avatar_move(session, job + layout::move, camera, now);
  // The checksum runs from the move to the end of the request. This step does not depend on the
  // relay state, so a report that relay_avatar_move ignored is acknowledged too.
  avatar_move_acks().replace(session, adler32_of(job + layout::move, layout::size - layout::move),
                             now + move_ack_delay);
  return 0;
}

int32_t treat_request_avatar_move_ack(uint8_t, uint32_t session, uint32_t size,
                                      const uint8_t* entries) {
  section_guard guard(session_lock());
  pair_tick_set& unacknowledged = relay_tables().unacknowledged_moves;
  using entry = avatar_move_ack_entry;
  // Only whole entries are read: of 20 bytes, the entries at 0, 6 and 12 count and the last 2
  // bytes are ignored.
  for (uint32_t at = 0; at + entry::size <= size; at += entry::size) {
    // The low ten bits give a slot from 0 to 1023, which keeps the record index in range for
    // whatever id arrives.
    uint32_t mover = get_u16le(entries + at + entry::mover) & 0x3FFu;
    // The record holds one checksum per mover, that of its latest send to any receiver. An
    // acknowledgement of an older state does not match, so the pair stays and is sent again with
    // the current move. Repeated acknowledgements do no harm, as erasing an absent key changes
    // nothing.
    if (relay_record(mover).last_sent_checksum == get_u32le(entries + at + entry::checksum))
      unacknowledged.erase(pair_key(session, mover));
  }
  return 0;
}

int32_t treat_request_client_disconnects_now(uint8_t, uint32_t session, const uint8_t* job) {
  // Tested before the session is used as an index.
  if (session >= session_count) return -1;
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(session);
  if (r.state == relay_in) {
    // Only the place at the head of the move is replaced; the rest of the move and the camera keep
    // their last reported values.
    std::memcpy(r.move, job + request_client_disconnects_now::place, avatar_place_size);
    set_link_places(session, r.move, r.camera);
    session_state& s = session_of(session);
    s.set_u8(session_left_on_request, 1);
    s.set_u8(session_leave_reason, job[request_client_disconnects_now::reason]);
  }
  return -1;
}

// ---- Tick tasks ----------------------------------------------------------

void refresh_one_session() {
  section_guard guard(session_lock());
  uint32_t slot = 0;
  // One slot per call spreads the cost of refreshing over ticks. A slot that has left cannot come
  // up, because leave_move_relay takes it out of the queue.
  if (relay_tables().refresh_queue.pop_first(slot)) refresh_links(slot);
}

namespace {

// The AVATAR_MOVED events of one tick, one receiver at a time.
class moved_event_builder {
 public:
  // The type is written once. The buffer is reused for the following events, which overwrite only
  // the entries.
  moved_event_builder() { put_u32le(event_, EVENT_TYPE_AVATAR_MOVED); }

  // Sends what is built; false once the tick's budget is spent.
  bool flush() {
    if (n_ > 0) {
      uint32_t size = event_avatar_moved::head_size + avatar_moved_entry::size * n_;
      server_io().put_job(channel_number{0}, connection_number{receiver_}, event_, size);
      sent_ += size;
      n_ = 0;
    }
    // The budget is tested after sending, so an event that takes the total from 900 to 1100 bytes
    // still goes out whole, and only then does the answer become false.
    return sent_ <= avatar_moves_per_tick_bytes;
  }
  // Starts the next event when the receiver changes or the event is full;
  // false when the budget is spent.
  bool start(uint32_t receiver) {
    // Fourteen entries in a row for one receiver make an event of 13 and another of 1.
    if (receiver == receiver_ && n_ < avatar_moved_max_entries) return true;
    if (!flush()) return false;
    receiver_ = receiver;
    return true;
  }
  // Appends the mover's entry; its checksum.
  uint32_t add(uint32_t mover) {
    // Relies on a start call that returned true just before, which guarantees room for one more
    // entry.
    uint8_t* entry = event_ + event_avatar_moved::head_size + avatar_moved_entry::size * n_++;
    put_u16le(entry + avatar_moved_entry::session_id, session_id(mover));
    std::memcpy(entry + avatar_moved_entry::move, relay_record(mover).move, avatar_move_record_size);
    // Covers the session id and the move but nothing about the receiver, so all receivers of the
    // same state acknowledge with the same value.
    return adler32_of(entry, avatar_moved_entry::size);
  }

 private:
  uint8_t event_[event_avatar_moved::head_size + avatar_moved_entry::size * avatar_moved_max_entries] =
      {};
  // Matches no slot, so the first start call takes the path for a new receiver; its flush finds
  // nothing to send.
  uint32_t receiver_ = 0xFFFFFFFFu;
  uint32_t n_ = 0;
  uint32_t sent_ = 0;
};

// Unacknowledged entries whose resend tick has come become pending sends
// due at that tick.
void requeue_unacknowledged(move_relay_tables& t, uint32_t now) {
  const pair_tick_set::tick_order& order = t.unacknowledged_moves.by_tick();
  bool whole = walk_whole_set(now);
  for (auto it = order.begin(); it != order.end();) {
    uint32_t key = pair_tick_set::entry_key(*it), tick = pair_tick_set::entry_tick(*it);
    // Advanced before the erase below, which invalidates only iterators to the erased element.
    ++it;
    if (!tick_has_come(now, tick)) {
      // With now at 100, a tick of 3000 sorts before one of 4294967000 left from before the wrap.
      // Stopping at 3000 would hide the older entry, so the walk goes on. Away from the wrap, the
      // first tick still to come ends it.
      if (whole) continue;
      break;
    }
    // If a newer report has made the pair pending already, the insert changes nothing and that due
    // stands. Either way the pair ends up pending once and no longer unacknowledged.
    t.pending_move_sends.insert(key, tick);
    t.unacknowledged_moves.erase(key);
  }
}

// Walks the due pairs in order of tick, then receiver, so pairs with equal ticks for one receiver
// are adjacent and share events.
void send_pending_moves(move_relay_tables& t, uint32_t now) {
  moved_event_builder event;
  const pair_tick_set::tick_order& order = t.pending_move_sends.by_tick();
  bool whole = walk_whole_set(now);
  for (auto it = order.begin(); it != order.end();) {
    uint32_t key = pair_tick_set::entry_key(*it), due = pair_tick_set::entry_tick(*it);
    ++it;
    if (!tick_has_come(now, due)) {
      if (whole) continue;
      break;
    }
    uint32_t mover = key_subject(key), receiver = key_receiver(key);
    // When the budget is spent this pair has not been erased, so it and those after it stay
    // pending for the next call. What was built has been flushed by start.
    if (!event.start(receiver)) return;
    // A pair that fails these tests is dropped below without a send; a later report can schedule
    // it again.
    if (relay_record(mover).state == relay_in && relay_record(receiver).state == relay_in &&
        !is_session_hidden(mover)) {
      relay_record(mover).last_sent_checksum = event.add(mover);
      // Replaces the resend tick of an earlier send. A move sent at 10000 becomes pending again at
      // 13000 unless acknowledged before.
      t.unacknowledged_moves.assign(key, now + move_resend_delay);
    }
    t.pending_move_sends.erase(key);
  }
  // The last event has no change of receiver after it to push it out.
  event.flush();
}

}  // namespace

void send_due_avatar_moves() {
  section_guard guard(session_lock());
  uint32_t now = server_io().tick_count();
  move_relay_tables& t = relay_tables();
  // Done first, so that resends falling due can go out in this same call.
  requeue_unacknowledged(t, now);
  send_pending_moves(t, now);
}

void send_avatar_move_acks() {
  avatar_move_acks().send_due(EVENT_TYPE_MY_AVATAR_MOVE_ACK, server_io().tick_count());
}

// ---- Entering and leaving ------------------------------------------------

static void link_with_last_entered(uint32_t slot, uint32_t last) {
  // Slots in the relay are all linked with each other, so the last one's links plus itself are the
  // whole relay. If 3 and 7 are inside and 7 is last, slot 9 is linked with 3 from the walk and
  // then with 7.
  neighbour_table& table = relay_links();
  if (last == slot || relay_record(last).state != relay_in)
    program_error("the last slot entered in the relay is not in it");
  table.record(last).neighbours.for_each_by_session([&](uint32_t k, uint32_t) {
    if (k == slot || k == last) program_error("a relay link names a slot entering or itself");
    if (!table.add_neighbour_pair(slot, k)) program_error("a relay link exists already");
  });
  // Added after the walk, since it changes the very set being walked.
  if (!table.add_neighbour_pair(slot, last)) program_error("a relay link exists already");
}

void enter_move_relay(uint32_t slot, const uint8_t place[16]) {
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(slot);
  // Entry is possible only from the free state: a second call does nothing, nor does one for a
  // slot that left and was not reset.
  if (r.state != relay_free) return;
  r = session_relay_record{};
  r.state = relay_in;
  std::memcpy(r.move, place, avatar_place_size);
  // Until the first report the camera is taken to be at the avatar's place.
  r.camera[0] = get_u32le(place);
  r.camera[1] = get_u32le(place + 4);
  r.camera[2] = get_u32le(place + 8);
  neighbour_record& links = relay_links().record(slot);
  links.neighbours.clear();
  links.appearance_row.reset();
  links.move_row.reset();
  set_link_places(slot, r.move, r.camera);
  move_relay_tables& t = relay_tables();
  // -1 means the relay is empty, so there is nobody to link with.
  if (t.last_entered_slot != -1) link_with_last_entered(slot, uint32_t(t.last_entered_slot));
  t.last_entered_slot = int32_t(slot);
  uint32_t now = server_io().tick_count();
  for (auto [distance, k] : links.neighbours.by_distance()) {
    // One send each way, so the newcomer learns of the others and they of it. leave_move_relay
    // erases both keys of each link, so finding one here means the tables are out of step with the
    // links.
    if (!t.pending_move_sends.insert(pair_key(k, slot), now + view_distance(k, slot)) ||
        !t.pending_move_sends.insert(pair_key(slot, k), now + view_distance(slot, k)))
      program_error("a pending move send exists for a slot entering the relay");
  }
}

static void send_avatar_disconnected(uint32_t to, uint32_t slot) {
  uint8_t event[event_avatar_disconnected::size];
  put_u32le(event, EVENT_TYPE_AVATAR_DISCONNECTED);
  put_u16le(event + event_avatar_disconnected::session_id, session_id(slot));
  server_io().put_job(channel_number{3}, connection_number{to}, event, sizeof event);
}

void leave_move_relay(uint32_t slot) {
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(slot);
  if (r.state == relay_in) {
    move_relay_tables& t = relay_tables();
    neighbour_table& table = relay_links();
    // Each neighbour walked below overwrites this, leaving some slot that is still inside, and any
    // of them serves as a source of links. It stays -1 when the slot was alone.
    t.last_entered_slot = -1;
    table.record(slot).neighbours.for_each_by_session([&](uint32_t k, uint32_t) {
      if (k == slot) program_error("a relay slot is linked with itself");
      send_avatar_disconnected(k, slot);
      // Only the neighbour's side is erased during the walk; the slot's own set is being iterated
      // and is cleared afterwards.
      if (!table.record(k).neighbours.erase(slot)) program_error("a relay link is one-sided");
      // Both directions leave both tables. A leftover key would spoil the counts pairs_all_due
      // compares with the number of links.
      for (uint32_t key : {pair_key(k, slot), pair_key(slot, k)}) {
        t.pending_move_sends.erase(key);
        t.unacknowledged_moves.erase(key);
      }
      t.last_entered_slot = int32_t(k);
    });
    t.refresh_queue.erase(slot);
    table.record(slot).neighbours.clear();
  }
  // The record keeps its move, so copy_relay_place can still read the place until
  // reset_relay_record.
  r.state = relay_left;
}

void leave_world_relays(uint32_t slot) {
  server_transaction transaction;  // the database lock first, then the session lock
  // Locals are destroyed in reverse order, so the session lock is released before the transaction
  // object ends.
  section_guard guard(session_lock());
  leave_vehicle_relay(slot);
  leave_move_relay(slot);
}

void reset_relay_record(uint32_t slot) {
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(slot);
  if (r.state != relay_left) program_error("a relay record is reset before its session left");
  r = session_relay_record{};
}

void copy_relay_place(uint32_t slot, uint8_t place[16]) {
  section_guard guard(session_lock());
  std::memcpy(place, relay_record(slot).move, avatar_place_size);
}

void clear_move_relay() {
  section_guard guard(session_lock());
  // Resets the slots whatever their state and tells no client. Links and tables must be emptied
  // together, as enter_move_relay rejects leftover pairs.
  for (uint32_t s = 0; s < relay_slot_count; ++s) {
    relay_record(s) = session_relay_record{};
    neighbour_record& links = relay_links().record(s);
    links.neighbours.clear();
    links.appearance_row.reset();
    links.move_row.reset();
    links.places[0] = links.places[1] = {};
    drop_pending_acks(s);
  }
  move_relay_tables& t = relay_tables();
  t.pending_move_sends.clear();
  t.unacknowledged_moves.clear();
  t.refresh_queue.clear();
  t.last_entered_slot = -1;
  avatar_appearance_queue().clear();
}

}  // namespace tavrin
