// server/core/sessions.h: the server's record of each connection slot, the
// session ids, the stored account, and what happens to a session when its
// connection goes away; the activity pass that credits what sessions did.
//
// session_state: one record per slot (0..1023), 576 bytes, zero at start,
// fields at fixed offsets (session_field). The login state (0 new, 1 public
// key needed, 2 challenged, 3 logged in) is atomic: the login sets 3 only
// after it has filled the rest, and other threads read it first. The
// channel-2 thread writes the rest without a lock, except the two bytes at
// 458 and 459 (left on request, leave reason), which the channel-0 thread
// writes under session_lock().
//
// Login states of a slot:
//
//   0 new --CLIENT_LOGIN, unknown account--> 1 key needed
//   0 new --CLIENT_LOGIN, known account--> 2 challenged
//   1 key needed --PUBLIC_KEY--> 2 challenged
//   2 challenged --RESPONSE--> 3 logged in
//   any --connection dropped: session_leave--> 0
//   any --connection released: reset_session_state--> 0, record zeroed
//   3 --same account logs in on another slot--> 0 (marked replaced)
//
// The login's changes assert the state they leave (TAVRIN_ASSERT, active
// in test builds).
//
// session_generation: per slot, +1024 (mod 65536) at each challenge; the
// session id is generation + slot (low 10 bits the slot).
//
// account_record: the SIGNATURE2 row, 2000 bytes, keyed by the signature
// (first 16 bytes of the SHA-256 of the account's public key).
//
// Threads: is_session_valid and the readers from any thread;
// reset_session_state, session_leave and run_activity_pass on the channel-2
// thread (each of the last two in one database transaction).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/avatar_name.h"
#include "server/core/dispatch_io.h"
#include "server/core/tables/layout_signature2.h"

namespace tavrin {

constexpr size_t session_state_size = 576;

// Offsets of the session_state fields.
enum session_field : uint32_t {
  session_login_state = 0,          // u32
  session_signature = 4,            // 16
  session_secret = 20,              // 32
  session_client_address = 52,      // 16
  session_client_port = 68,         // u16
  session_public_key = 70,          // 260
  session_serial = 330,             // 16
  session_current_name = 346,       // 52
  session_previous_name = 398,      // 52
  session_admin_flags = 450,        // 8 bytes, flags 0..7
  session_left_on_request = 458,    // 1
  session_leave_reason = 459,       // 1
  session_app_registered = 460,     // 1
  session_arrival_announced = 461,  // 1
  session_departure_announced = 462,  // 1
  session_activity_mask = 464,      // u32
  session_server_checksum = 468,    // 16
  session_profile_word = 484,       // u32
  session_gender = 488,             // 1
  session_voice_volume = 492,       // u32
  session_sitting = 496,            // 1
  session_seat_object = 497,        // u32
  session_world_value16 = 529,      // u16
  session_world_value8 = 531,       // 1
  session_script_value32 = 532,     // u32
  session_ban_flags = 536,          // u32
  session_admin_byte = 540,         // 1
  session_application_kind = 541,   // 1
  session_home_servers = 542,       // 32: four server ids
};

// Login states.
enum : uint32_t { login_new = 0, login_key_needed = 1, login_challenged = 2, login_done = 3 };

// Administrator flags (bytes at session_admin_flags + n).
constexpr uint32_t admin_flag_hidden = 3;
constexpr uint32_t admin_flag_server_admin = 4;

class session_state {
 public:
  uint32_t login_state() const { return login_state_.load(std::memory_order_acquire); }
  void set_login_state(uint32_t state) { login_state_.store(state, std::memory_order_release); }

  // Fields at offsets 4 and above.
  uint8_t* at(uint32_t offset) { return bytes_.data() + offset; }
  const uint8_t* at(uint32_t offset) const { return bytes_.data() + offset; }
  uint8_t u8(uint32_t offset) const { return bytes_[offset]; }
  void set_u8(uint32_t offset, uint8_t v) { bytes_[offset] = v; }
  uint16_t u16(uint32_t offset) const { return get_u16le(at(offset)); }
  void set_u16(uint32_t offset, uint16_t v) { put_u16le(at(offset), v); }
  uint32_t u32(uint32_t offset) const { return get_u32le(at(offset)); }
  void set_u32(uint32_t offset, uint32_t v) { put_u32le(at(offset), v); }

  bool admin_flag(uint32_t n) const { return bytes_[session_admin_flags + n] != 0; }
  avatar_full_name full_name() const;

  // Zeroes the whole record, login state included.
  void clear();

 private:
  std::atomic<uint32_t> login_state_{0};
  std::array<uint8_t, session_state_size> bytes_{};  // bytes 0..3 stand for the login state
};

session_state& session_of(uint32_t slot);  // slot < 1024
std::atomic<uint16_t>& session_generation(uint32_t slot);
inline uint16_t session_id(uint32_t slot) {
  return uint16_t(session_generation(slot).load(std::memory_order_relaxed) + slot);
}

// Guards the session places and relay records and the bytes 458 and 459.
critical_section& session_lock();

using account_record = std::array<uint8_t, account_record_size>;


// True when 0 <= session < 1024, the transport holds the connection as
// active and the login state is 3 or more.
bool is_session_valid(int32_t session);

void reset_session_state(uint32_t session);

// The connection of a session was dropped: a logged-in session saves its
// place, leaves the journal and the scripts' presence, and goes back to 0.
void session_leave(uint32_t session);

// Called once a second; every 300/16 calls handles one window of 64 slots.
struct activity_pass_state {
  uint32_t budget = 0;
  uint32_t cursor = 0;
};
void run_activity_pass();
void run_activity_pass(activity_pass_state& state);

// Copies a 52-byte name record: zeroes the destination, copies the name up to
// its first zero unit (at most 24 units) and the number at offset 48.
void copy_avatar_name_record(uint8_t* destination, const uint8_t* source);

}  // namespace tavrin
