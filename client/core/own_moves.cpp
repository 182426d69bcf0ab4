/*
 * Exchanges avatar and vehicle moves with the server over channel 0 and gathers the pushes that
 * others give the own avatar or vehicle. An own move is stored with its checksum, sent at once and
 * sent again at intervals until an acknowledgement with the same checksum arrives. A received move
 * is passed to the scene queues, and its acknowledgement waits in a list until its delay is over.
 * Own moves and pushes are shared between threads under three mutexes; the acknowledgement lists
 * and the vehicle table have no lock and belong to the channel-0 thread. Run the send steps
 * regularly, or neither repeats nor acknowledgements go out.
 */
#include "client/core/own_moves.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "client/core/own_situation.h"
#include "client/core/scene_queues.h"
#include "client/core/server_connection.h"
#include "client/core/client_stand_ins.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "protocol/jobs_moves.h"
#include "transport/channel_rhythm.h"

namespace tavrin {

namespace {

constexpr uint8_t move_channel = 0;
constexpr uint32_t vehicle_count_byte = 13;  // in the vehicle move record
constexpr uint32_t vehicle_job_head = 8;    // type, vehicle id
constexpr uint32_t vehicle_record_head = 14;
// Reached with 32 entries of 8 bytes: 8 + 14 + 8 * 32 = 278. A 33rd entry would make 286.
constexpr uint32_t vehicle_job_max = 278;

struct move_ack {
  uint16_t session = 0;
  uint32_t check = 0;
  // A tick value that may wrap past zero, so compare it with is_due and not with <. A due time of
  // 4294967290 at tick 5 gives a difference of 11 and is due; one 100 ms ahead gives 4294967196
  // and is not.
  uint32_t due = 0;
};

// A due time has come: unsigned difference of at most 1,000,000,000 ms.
bool is_due(uint32_t now, uint32_t due) { return now - due < 1000000001u; }

uint32_t adler_of(const uint8_t* bytes, size_t size) {
  uint32_t value = adler32_start;
  adler32_update(value, bytes, size);
  return value;
}

uint32_t now_ms() { return client_io().tick_count(); }

std::mutex own_avatar_mutex;
own_avatar_move_state own_avatar;  // guarded by own_avatar_mutex
std::mutex own_vehicle_mutex;
own_vehicle_move_state own_vehicle;  // guarded by own_vehicle_mutex
std::mutex push_mutex;
own_push_state pushes;  // guarded by push_mutex

// The channel-0 thread's own.
std::deque<move_ack> avatar_acks;
std::vector<move_ack> vehicle_acks;
// Indexed by the low bits of the driver's session number, which needs a power of two as the table
// size.
vehicle_table_entry vehicle_table[vehicle_table_size];

uint32_t vehicle_job_size(const uint8_t* move) {
  return vehicle_job_head + vehicle_record_head + 8u * move[vehicle_count_byte];
}

void send_ack_job(std::vector<uint8_t>& job) {
  put_server_job(move_channel, job.data(), uint32_t(job.size()));
  // Keeps the four type bytes, so the same buffer can collect the next job.
  job.resize(4);
}

// Keeps at most one acknowledgement per session, the one for the newest move. The old entry is
// removed and the new one goes to the back, not into the old place: this keeps the queue sorted by
// due time, which the send loop relies on.
void queue_avatar_ack(uint16_t session, uint32_t check, uint32_t now) {
  for (auto it = avatar_acks.begin(); it != avatar_acks.end(); ++it) {
    if (it->session == session) {
      avatar_acks.erase(it);
      break;
    }
  }
  // At the limit an acknowledgement for a further session is dropped. A session already queued has
  // just freed its own place and still fits.
  if (avatar_acks.size() < avatar_ack_queue_limit) avatar_acks.push_back({session, check, now + move_ack_delay_ms});
}

void queue_vehicle_ack(uint16_t session, uint32_t check, uint32_t now) {
  for (auto it = vehicle_acks.begin(); it != vehicle_acks.end(); ++it) {
    if (it->session == session) {
      vehicle_acks.erase(it);
      break;
    }
  }
  // Asks for room for eight more entries at a time; unlike the avatar queue, this list has no
  // limit.
  if (vehicle_acks.size() == vehicle_acks.capacity()) vehicle_acks.reserve(vehicle_acks.size() + 8);
  vehicle_acks.push_back({session, check, now + move_ack_delay_ms});
}

// Turns one vehicle job into scene records and area pins, with the table entry remembering what
// was queued last for this slot. A count byte of 0 means that the vehicle is gone. While an entry
// is present, one pin is held for its area, so each path that changes the area or ends the entry
// must queue the matching release.
void apply_vehicle_move(vehicle_table_entry& entry, const uint8_t* job) {
  // All zero, so its count byte is 0 and it reads as a vehicle that is gone.
  static const uint8_t gone[vehicle_move_record_size] = {};
  const uint8_t* move = job + 12;
  uint8_t area_x = job[6], area_y = job[7];
  uint32_t vehicle_id = get_u32le(job + 8);
  if (move[vehicle_count_byte] != 0) {
    if (!entry.present) {
      queue_area_pin(true, area_x, area_y);
      queue_vehicle_record(vehicle_id, move);
      entry = {true, area_x, area_y, vehicle_id};
      return;
    }
    if (area_x != entry.area_x || area_y != entry.area_y) {
      // The new area is pinned before the old one is released, so the vehicle is never without a
      // pinned area in between.
      queue_area_pin(true, area_x, area_y);
      queue_area_pin(false, entry.area_x, entry.area_y);
      entry.area_x = area_x;
      entry.area_y = area_y;
    }
    if (vehicle_id != entry.vehicle_id) {
      // The slot now carries another vehicle, so the former one is ended first; otherwise nothing
      // would later end it, as the entry forgets its id.
      queue_vehicle_record(entry.vehicle_id, gone);
      entry.vehicle_id = vehicle_id;
    }
    queue_vehicle_record(vehicle_id, move);
    return;
  }
  // A repeated gone message must not release a pin a second time.
  if (!entry.present) return;
  queue_area_pin(false, entry.area_x, entry.area_y);
  queue_vehicle_record(entry.vehicle_id, gone);
  entry.present = false;
}

bool finite_floats(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(get_f32le(bytes + 4 * i))) return false;
  return true;
}

}  // namespace

// Hands out the mutex of the own avatar record. It is not recursive, so a caller that holds it
// must not call functions here that lock the same record, such as own_avatar_move.
std::mutex& own_move_lock() { return own_avatar_mutex; }

own_avatar_move_state own_avatar_move() {
  std::lock_guard<std::mutex> hold(own_avatar_mutex);
  return own_avatar;
}

own_vehicle_move_state own_vehicle_move() {
  std::lock_guard<std::mutex> hold(own_vehicle_mutex);
  return own_vehicle;
}

void put_own_avatar_move_job(const uint8_t move[36], const uint8_t camera[12]) {
  {
    std::lock_guard<std::mutex> hold(own_avatar_mutex);
    std::memcpy(own_avatar.move.data(), move, 36);
    std::memcpy(own_avatar.camera.data(), camera, 12);
    uint8_t both[48];
    std::memcpy(both, move, 36);
    std::memcpy(both + 36, camera, 12);
    // Covers the 36 move bytes followed by the 12 camera bytes; the acknowledgement is matched
    // against this value, so the order matters.
    own_avatar.check = adler_of(both, sizeof both);
    own_avatar.valid = true;
    own_avatar.pending = true;
    own_avatar.deadline = now_ms() + own_move_resend_ms;
  }
  // Called after the block has released the mutex, because the function locks it again to copy the
  // stored move.
  send_stored_own_avatar_move();
}

bool put_own_vehicle_move_job(uint32_t vehicle_id, const uint8_t move[vehicle_move_record_size]) {
  // Checked before anything is stored, so a refused move leaves the previous one and its resend
  // state untouched.
  if (vehicle_job_size(move) > vehicle_job_max) return false;
  {
    std::lock_guard<std::mutex> hold(own_vehicle_mutex);
    own_vehicle.vehicle_id = vehicle_id;
    std::memcpy(own_vehicle.move.data(), move, vehicle_move_record_size);
    // Runs over the whole fixed-size record, even though the job leaves out the bytes behind the
    // last used entry.
    own_vehicle.check = adler_of(move, vehicle_move_record_size);
    own_vehicle.valid = true;
    own_vehicle.pending = true;
    own_vehicle.deadline = now_ms() + own_move_resend_ms;
  }
  send_own_vehicle_move();
  return true;
}

void send_stored_own_avatar_move() {
  uint8_t job[request_my_avatar_move::size] = {};
  {
    std::lock_guard<std::mutex> hold(own_avatar_mutex);
    if (!own_avatar.valid) return;
    put_u32le(job, REQUEST_TYPE_MY_AVATAR_MOVE);
    std::memcpy(job + request_my_avatar_move::move, own_avatar.move.data(), 36);
    std::memcpy(job + request_my_avatar_move::camera_x, own_avatar.camera.data(), 12);
  }
  put_server_job(move_channel, job, sizeof job);
}

void send_own_vehicle_move() {
  uint8_t job[vehicle_job_head + vehicle_move_record_size] = {};
  uint32_t size = 0;
  {
    std::lock_guard<std::mutex> hold(own_vehicle_mutex);
    // Nothing is sent before the first move is stored or after the record was cleared.
    if (!own_vehicle.valid) return;
    put_u32le(job, REQUEST_TYPE_MY_VEHICLE_MOVE);
    put_u32le(job + request_my_vehicle_move::vehicle_id, own_vehicle.vehicle_id);
    std::memcpy(job + vehicle_job_head, own_vehicle.move.data(), vehicle_move_record_size);
    size = vehicle_job_size(own_vehicle.move.data());
  }
  put_server_job(move_channel, job, size);
}

// Packs due acknowledgements into jobs that share one type field. Because the queue is sorted by
// due time, the loop can stop at the first entry that is not due.
void send_due_avatar_move_acks() {
  uint32_t now = now_ms();
  std::vector<uint8_t> job(4);
  put_u32le(job.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
  uint32_t sent = 0;
  // Only full jobs add to sent, so the budget is tested in steps of whole jobs and the total can
  // pass it. What remains due waits for the next call.
  while (!avatar_acks.empty() && is_due(now, avatar_acks.front().due) && sent <= ack_bytes_per_tick) {
    const move_ack& ack = avatar_acks.front();
    size_t at = job.size();
    job.resize(at + avatar_move_ack_entry::size);
    put_u16le(job.data() + at + avatar_move_ack_entry::mover, ack.session);
    put_u32le(job.data() + at + avatar_move_ack_entry::checksum, ack.check);
    // ack refers to the front element, so both of its fields must be written before this.
    avatar_acks.pop_front();
    if (job.size() == 4 + acks_per_job * avatar_move_ack_entry::size) {
      sent += uint32_t(job.size());
      send_ack_job(job);
    }
  }
  // A size of 4 is a bare type without entries, left when the last job was just sent full or
  // nothing was due.
  if (job.size() > 4) send_ack_job(job);
}

void resend_own_avatar_move() {
  uint32_t now = now_ms();
  {
    std::lock_guard<std::mutex> hold(own_avatar_mutex);
    if (!own_avatar.valid || !own_avatar.pending || !is_due(now, own_avatar.deadline)) return;
    // Moved on under the lock before sending, so the move is repeated once per interval and not on
    // every call while it stays unanswered.
    own_avatar.deadline = now + own_move_resend_ms;
  }
  send_stored_own_avatar_move();
}

void resend_own_vehicle_move() {
  uint32_t now = now_ms();
  {
    std::lock_guard<std::mutex> hold(own_vehicle_mutex);
    if (!own_vehicle.valid || !own_vehicle.pending || !is_due(now, own_vehicle.deadline)) return;
    own_vehicle.deadline = now + own_move_resend_ms;
  }
  send_own_vehicle_move();
}

void send_due_vehicle_move_acks() {
  uint32_t now = now_ms();
  // Looks at every entry and sends one job for each that is due; erase returns the next entry, so
  // the loop steps forward only when it keeps one.
  for (auto it = vehicle_acks.begin(); it != vehicle_acks.end();) {
    if (!is_due(now, it->due)) {
      ++it;
      continue;
    }
    uint8_t job[request_vehicle_moved_ack::size] = {};
    put_u32le(job, REQUEST_TYPE_VEHICLE_MOVED_ACK);
    put_u16le(job + request_vehicle_moved_ack::driver, it->session);
    put_u32le(job + request_vehicle_moved_ack::checksum, it->check);
    put_server_job(move_channel, job, sizeof job);
    it = vehicle_acks.erase(it);
  }
}

void run_channel0_send_steps() {
  send_due_avatar_move_acks();
  resend_own_avatar_move();
  resend_own_vehicle_move();
  send_due_vehicle_move_acks();
}

int32_t treat_event_my_avatar_move_ack(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t check = get_u32le(job + event_my_avatar_move_ack::checksum);
  std::lock_guard<std::mutex> hold(own_avatar_mutex);
  // An acknowledgement of an earlier move has another checksum and is ignored, so the newest move
  // goes on being repeated. The record stays valid and can still be sent on request.
  if (own_avatar.valid && own_avatar.check == check) own_avatar.pending = false;
  return 0;
}

int32_t treat_event_my_vehicle_move_ack(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t check = get_u32le(job + event_my_vehicle_move_ack::checksum);
  std::lock_guard<std::mutex> hold(own_vehicle_mutex);
  if (own_vehicle.valid && own_vehicle.check == check) own_vehicle.pending = false;
  return 0;
}

int32_t treat_event_avatar_moved(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  uint32_t now = now_ms();
  const uint8_t* entries = job + 4;
  // The subtraction is unsigned, so the job must hold at least its 4 type bytes. An incomplete
  // entry at the end is ignored by the division.
  uint32_t count = (size - 4) / avatar_moved_entry::size;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + i * avatar_moved_entry::size;
    uint16_t session = get_u16le(entry + avatar_moved_entry::session_id);
    queue_avatar_move(session, entry + avatar_moved_entry::move);
    // The checksum is taken over the whole entry, session number included, not just the move.
    queue_avatar_ack(session, adler_of(entry, avatar_moved_entry::size), now);
  }
  return 0;
}

int32_t treat_event_vehicle_moved(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  // Refuses what would not fit into the padded buffer, with the same -1 that a forced disconnect
  // returns.
  if (size > vehicle_moved_max_size) return -1;
  // A job may end after its last used entry. The zeros behind it let the fixed offsets be read and
  // give the checksum a full record.
  uint8_t padded[vehicle_moved_max_size] = {};
  std::memcpy(padded, job, size);
  uint16_t driver = get_u16le(padded + event_vehicle_moved::driver);
  apply_vehicle_move(vehicle_table[driver & (vehicle_table_size - 1)], padded);
  queue_vehicle_ack(driver, adler_of(padded + 12, vehicle_move_record_size), now_ms());
  return 0;
}

int32_t treat_event_push_avatar(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  const uint8_t* vector = job + event_push_avatar::vector;
  // One NaN or infinity would stay in the sum through every later push, so such a push is dropped
  // whole.
  if (!finite_floats(vector, 3)) return 0;
  if (is_avatar_blocked(job + event_push_avatar::pusher)) return 0;
  std::lock_guard<std::mutex> hold(push_mutex);
  for (int i = 0; i < 3; ++i) pushes.push[i] += get_f32le(vector + 4 * i);
  // A bit survives only if every push since the last take had it set: 1, then 1, then 0 leaves 0.
  // That is why taking the push sets it back to 1.
  pushes.flags &= job[event_push_avatar::flag];
  return 0;
}

int32_t treat_event_push_vehicle(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  const uint8_t* vectors = job + event_push_vehicle::vectors;
  if (!finite_floats(vectors, 6) || !is_driving_vehicle()) return 0;
  float f[3], p[3];
  for (int i = 0; i < 3; ++i) {
    f[i] = get_f32le(vectors + 4 * i);
    p[i] = get_f32le(vectors + 12 + 4 * i);
  }
  // The cross product p x f, with the first three floats as f and the last three as p. For p = (1,
  // 0, 0) and f = (0, 0, 2) it gives (0, -2, 0).
  float torque[3] = {p[1] * f[2] - p[2] * f[1], p[2] * f[0] - p[0] * f[2], p[0] * f[1] - p[1] * f[0]};
  std::lock_guard<std::mutex> hold(push_mutex);
  for (int i = 0; i < 3; ++i) {
    pushes.impulse[i] += f[i];
    pushes.torque[i] += torque[i];
  }
  return 0;
}

int32_t treat_event_force_disconnect_client(uint8_t, uint32_t, const uint8_t*, uint32_t) {
  return -1;
}

own_push_state peek_own_pushes() {
  std::lock_guard<std::mutex> hold(push_mutex);
  return pushes;
}

own_push_state take_own_pushes() {
  std::lock_guard<std::mutex> hold(push_mutex);
  own_push_state taken = pushes;
  pushes = own_push_state{};
  return taken;
}

// Takes the vehicle's share alone; the avatar push and its flags stay for take_own_avatar_push,
// which in turn leaves impulse and torque.
void take_vehicle_pushes(float impulse[3], float torque[3]) {
  std::lock_guard<std::mutex> hold(push_mutex);
  for (int i = 0; i < 3; ++i) {
    impulse[i] = pushes.impulse[i];
    torque[i] = pushes.torque[i];
    pushes.impulse[i] = 0;
    pushes.torque[i] = 0;
  }
}

own_avatar_push take_own_avatar_push() {
  std::lock_guard<std::mutex> hold(push_mutex);
  own_avatar_push taken;
  for (int i = 0; i < 3; ++i) taken.push[i] = pushes.push[i];
  taken.limit = pushes.flags;
  for (float& v : pushes.push) v = 0;
  pushes.flags = 1;
  return taken;
}

void clear_own_avatar_push() {
  std::lock_guard<std::mutex> hold(push_mutex);
  for (float& v : pushes.push) v = 0;
  pushes.flags = 1;
}

vehicle_table_entry vehicle_entry(uint32_t driver_session) {
  // Sessions that differ by a multiple of the table size share an entry, so the result may
  // describe another driver's vehicle.
  return vehicle_table[driver_session & (vehicle_table_size - 1)];
}

// Reads the queue without a lock, so call it on the channel-0 thread.
uint32_t queued_avatar_acks() { return uint32_t(avatar_acks.size()); }
uint32_t queued_vehicle_acks() { return uint32_t(vehicle_acks.size()); }

void clear_own_vehicle_move_record() {
  std::lock_guard<std::mutex> hold(own_vehicle_mutex);
  own_vehicle = own_vehicle_move_state{};
}

// Takes the mutexes one after the other, so another thread may see a half-finished reset. The
// lists and the table are cleared without a lock, and no releases or gone records are queued for
// the vehicles that were present.
void reset_channel0_state() {
  {
    std::lock_guard<std::mutex> hold(own_avatar_mutex);
    own_avatar = own_avatar_move_state{};
  }
  clear_own_vehicle_move_record();
  {
    std::lock_guard<std::mutex> hold(push_mutex);
    pushes = own_push_state{};
  }
  avatar_acks.clear();
  vehicle_acks.clear();
  for (vehicle_table_entry& entry : vehicle_table) entry = vehicle_table_entry{};
}

}  // namespace tavrin
