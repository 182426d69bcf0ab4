/*
 * Turns key codes into walking state and vehicle axes, both kept in one struct behind the own-move
 * lock. A key code first passes the burst check, then changes the state. The walking path goes on
 * to settle run and the movement code, and may build a server job. The private helpers take no
 * lock and count on their caller holding it, while the public functions that touch the struct lock
 * it themselves.
 */
#include "client/core/movement_keys.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "client/core/client_window_event.h"
#include "client/core/cnet6_thread.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "client/core/window_event.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_avatars.h"

namespace tavrin {

namespace {

// Keeps bit 19 and the low 16 bits, the ones the key constants below use, so other bits of a code
// do not disturb the switch.
constexpr uint32_t key_bits = 0x8FFFF;
constexpr uint32_t key_fire = 0x80060, key_enter = 0x8000D, key_insert = 0x8002D;
constexpr uint32_t key_up = 0x80026, key_down = 0x80028, key_left = 0x80025, key_right = 0x80027;
constexpr uint32_t key_page_up = 0x80021, key_page_down = 0x80022;
constexpr uint32_t worn_limit_flag = 0x100;
constexpr float worn_limit_speed = 3.2f;
constexpr uint32_t control_keys_tail = 16;  // the bytes compared with the last sent

struct key_burst {
  uint32_t last_key = 0, burst_start = 0;
  bool seen = false;
};

// A release time that is only compared once a release happened.
struct release_time {
  std::optional<uint32_t> at;
  // The unsigned difference stays right when the tick counter wraps: a release at 0xFFFFFFF0 and a
  // press at 0x10 are 32 ms apart.
  bool within(uint32_t now, uint32_t window) const { return at && now - *at < window; }
};

enum walk_key { release_up, release_down, release_left, release_right, release_page_down, walk_key_count };

// Everything below is guarded by the own-move lock.
struct keys_state {
  movement_state movement;
  key_burst movement_burst;
  std::array<release_time, walk_key_count> releases;
  std::array<uint8_t, control_keys_tail> last_sent{};
  std::array<uint8_t, 8> control_value{};
  vehicle_keys_state vehicle;
  key_burst vehicle_burst;
  uint32_t worn_flags = 0;
  float worn_value = 0;
};

keys_state keys;

uint32_t key_tick() { return client_io().tick_count(); }

// False when the key ends a burst held for more than 5 minutes.
bool burst_allows(key_burst& burst, uint32_t now, uint32_t activity_bit) {
  bool allowed = true;
  if (!burst.seen || now - burst.last_key > key_burst_gap_ms) {
    burst.burst_start = now;
    if (activity_bit != 0) client_activity_mask |= activity_bit;
  } else if (now - burst.burst_start > key_burst_limit_ms) {
    allowed = false;
  }
  burst.seen = true;
  burst.last_key = now;
  return allowed;
}

// The realign request survives because it comes from request_camera_realign and not from a key.
// Release times and the last sent bytes lie outside movement and stay too.
void clear_movement() {
  bool realign = keys.movement.camera_realign_request;
  keys.movement = movement_state{};
  keys.movement.camera_realign_request = realign;
}

// Double tap: a press soon after the key's last release; a release stores its time.
bool double_tapped(walk_key key, bool pressed, uint32_t now) {
  release_time& release = keys.releases[key];
  if (!pressed) {
    release.at = now;
    return false;
  }
  return release.within(now, double_tap_ms);
}

// Carries a held side key over when the modifier changes: turn -1 becomes sideways -1, and back
// again. At most one of the two is nonzero, which keeps their sum in -1..1 for movement_code_of.
void apply_strafe(bool strafe) {
  movement_state& m = keys.movement;
  if (strafe && m.turn != 0) {
    m.sideways = m.turn;
    m.turn = 0;
  } else if (!strafe && m.sideways != 0) {
    m.turn = m.sideways;
    m.sideways = 0;
  }
}

// Release times are noted only while strafing, so both the first release and the second press of a
// double tap must happen in that mode. Turning alone never starts a run.
void side_key(int32_t direction, walk_key key, bool pressed, bool strafe, uint32_t now) {
  movement_state& m = keys.movement;
  int32_t p = pressed ? 1 : 0;
  if (strafe) {
    m.sideways = direction * p;
    m.turn = 0;
    if (double_tapped(key, pressed, now)) m.run = 1;
  } else {
    m.sideways = 0;
    m.turn = direction * p;
  }
}

// Step 4 of the movement keys; false when the code is no walking key.
bool apply_walking_key(uint32_t key, bool pressed, bool strafe, uint32_t now) {
  movement_state& m = keys.movement;
  int32_t p = pressed ? 1 : 0;
  switch (key) {
    case key_fire:
    case key_enter:
    case key_insert: m.fire = uint8_t(p); return true;
    case key_up:
    case key_down:
      m.forward = key == key_up ? p : -p;
      if (double_tapped(key == key_up ? release_up : release_down, pressed, now)) m.run = 1;
      m.forward_key_seen = true;
      return true;
    case key_left: side_key(-1, release_left, pressed, strafe, now); return true;
    case key_right: side_key(1, release_right, pressed, strafe, now); return true;
    case key_page_up: m.vertical = p; return true;
    case key_page_down:
      m.vertical = -p;
      // Written again on each press and release of the key; a release sets it back to 0.
      m.down_double_tap = uint8_t(double_tapped(release_page_down, pressed, now) ? 1 : 0);
      return true;
    default: return false;
  }
}

// The order decides who wins: standing still ends the run, combat may force it, and the worn limit
// comes last and overrides both. The movement code is made from the settled run, so it must stay
// at the end.
void settle_run(bool walking, bool seated) {
  movement_state& m = keys.movement;
  if (m.sideways == 0 && m.forward == 0)
    m.run = 0;
  else if (combat_mode && preferences[preference::always_run_in_combat] != 0)
    m.run = 1;
  if (walking && !seated) m.walk_key_pressed = 1;
  if ((keys.worn_flags & worn_limit_flag) && keys.worn_value <= worn_limit_speed) m.run = 0;
  m.movement_code = movement_code_of(m.forward, m.sideways + m.turn, m.run);
}

uint8_t control_key_byte(uint32_t code) {
  if (code & key_code_key) return 0;
  char c = char(code & 0xFF);
  // A zero byte matches the terminator that strchr also searches, and the result is still 0.
  if ((c >= '0' && c <= '9') || std::strchr("+-*/, ", c) != nullptr) return uint8_t(c);
  return 0;
}

// Step 7: the job when it must leave (empty otherwise).
std::optional<std::array<uint8_t, request_control_keys::size>> control_keys_job(uint32_t code, bool seated) {
  if (!seated || !control_keys_enabled) return std::nullopt;
  const movement_state& m = keys.movement;
  std::array<uint8_t, request_control_keys::size> job{};
  put_u32le(job.data(), REQUEST_TYPE_CONTROL_KEYS);
  std::memcpy(job.data() + request_control_keys::script_key, keys.control_value.data(), 8);
  uint8_t* k = job.data() + request_control_keys::keys;
  put_i32le(k, m.turn);
  // Running doubles the value: backward with run gives -2, without run -1.
  put_i32le(k + 4, m.forward != 0 && m.run ? 2 * m.forward : m.forward);
  put_i32le(k + 8, m.vertical);
  k[12] = control_key_byte(code);
  const uint8_t* tail = job.data() + request_control_keys::size - control_keys_tail;
  if (std::memcmp(tail, keys.last_sent.data(), control_keys_tail) == 0) return std::nullopt;
  std::memcpy(keys.last_sent.data(), tail, control_keys_tail);
  return job;
}

float axis_value(const std::array<float, 6>& axes, uint32_t index) {
  // Index 0 names no axis, and neither does an index past the six.
  return index >= 1 && index <= 6 ? axes[index - 1] : 0.0f;
}

// Clears the partner axis so that a modifier pressed or let go during a hold does not leave both
// active. For plain 1 with a modifier, a[4] gets the value and a[1] becomes 0.
void set_axis_pair(size_t plain, bool modifier, float value) {
  std::array<float, 6>& a = keys.vehicle.axes;
  a[modifier ? plain + 3 : plain] = value;
  a[modifier ? plain : plain + 3] = 0.0f;
}

}  // namespace

uint8_t movement_code_of(int32_t forward, int32_t sideways_or_turn, uint8_t run) {
  static constexpr uint8_t codes[9] = {5, 6, 7, 4, 0, 8, 3, 2, 1};
  // Forward 1 with no side movement gives index 2 + 3 = 5, code 8, and 24 when running. Standing
  // still gives index 4, code 0. Each argument must lie in -1..1 to reach its own cell.
  int32_t index = (forward + 1) + 3 * (sideways_or_turn + 1);
  if (index < 0 || index > 8) program_error("movement_code_of() : bad movement state");
  return uint8_t(codes[index] + 16 * run);
}

void send_control_keys(uint32_t code) {
  uint32_t now = key_tick();
  std::optional<std::array<uint8_t, request_control_keys::size>> job;
  {
    std::lock_guard<std::mutex> hold(own_move_lock());
    bool seated = own_situation().seated;
    if (!burst_allows(keys.movement_burst, now, activity_keyboard)) {
      clear_movement();
      return;
    }
    // Clearing still leads on to control_keys_job, so a seated avatar's server can be told that
    // the keys are now idle.
    if (code == 0) {
      clear_movement();
    } else {
      bool pressed = (code & key_code_up) == 0;
      bool strafe = (code & (key_code_shift | key_code_ctrl)) != 0 || combat_mode;
      // Must come before the key is applied, so that a direction already held follows the new
      // modifier state first.
      apply_strafe(strafe);
      bool walking = apply_walking_key(code & key_bits, pressed, strafe, now);
      settle_run(walking, seated);
    }
    job = control_keys_job(code, seated);
  }
  // The job is a local copy, which lets it go out after the lock is released.
  if (job) put_server_job(2, job->data(), uint32_t(job->size()));
}

void update_key_state(uint32_t code) {
  uint32_t now = key_tick();
  bool driving = is_driving_vehicle();
  std::lock_guard<std::mutex> hold(own_move_lock());
  vehicle_keys_state& v = keys.vehicle;
  // Bursts are counted when not driving as well, only without an activity bit. This burst is
  // separate from the walking one.
  if (!burst_allows(keys.vehicle_burst, now, driving ? activity_vehicle_keys : 0)) {
    v.axes.fill(0);
    v.outputs.fill(0);
    return;
  }
  if (code == 0) {
    v.axes.fill(0);
    v.outputs.fill(0);
    return;
  }
  float p = (code & key_code_up) ? 0.0f : 1.0f;
  bool modifier = (code & (key_code_shift | key_code_ctrl)) != 0;
  switch (code & key_bits) {
    case key_left: set_axis_pair(0, modifier, -p); break;
    case key_right: set_axis_pair(0, modifier, p); break;
    case key_up: set_axis_pair(1, modifier, p); break;
    case key_down: set_axis_pair(1, modifier, -p); break;
    case key_page_up: set_axis_pair(2, modifier, p); break;
    case key_page_down: set_axis_pair(2, modifier, -p); break;
    default: break;
  }
  // Runs even for a key that moves no axis, so changed gains reach the outputs here. Gain 3 with
  // index 2 gives 3 x axes[1].
  for (size_t i = 0; i < 6; ++i) v.outputs[i] = float(v.gains[i]) * axis_value(v.axes, v.axis_indexes[i]);
  v.last_vehicle_key = now;
}

movement_state copy_movement_state() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  return keys.movement;
}

vehicle_keys_state copy_vehicle_keys() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  return keys.vehicle;
}

// Reading and clearing under one lock hold keeps a key that arrives in between from being lost.
bool take_walk_key_pressed() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  bool pressed = keys.movement.walk_key_pressed != 0;
  keys.movement.walk_key_pressed = 0;
  return pressed;
}

bool take_camera_realign_request() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  bool requested = keys.movement.camera_realign_request;
  keys.movement.camera_realign_request = false;
  return requested;
}

void request_camera_realign() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  keys.movement.camera_realign_request = true;
}

// The outputs are not recomputed here; they follow with the next accepted key code other than 0.
void set_vehicle_axis_setup(const std::array<int32_t, 6>& gains, const std::array<uint32_t, 6>& indexes) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  keys.vehicle.gains = gains;
  keys.vehicle.axis_indexes = indexes;
}

void set_worn_movement_limit(uint32_t flags, float value) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  keys.worn_flags = flags;
  keys.worn_value = value;
}

void copy_worn_movement_limit(uint32_t& flags, float& value) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  flags = keys.worn_flags;
  value = keys.worn_value;
}

void enable_control_keys(const uint8_t value[8]) {
  {
    std::lock_guard<std::mutex> hold(own_move_lock());
    std::memcpy(keys.control_value.data(), value, 8);
  }
  // Raised after the value is stored, because control_keys_job copies the value once it finds this
  // set.
  control_keys_enabled = true;
}

// Also drops the vehicle setup, the worn limit and the last sent bytes, but leaves
// control_keys_enabled as it is.
void reset_movement_keys() {
  std::lock_guard<std::mutex> hold(own_move_lock());
  keys = keys_state{};
}

}  // namespace tavrin
