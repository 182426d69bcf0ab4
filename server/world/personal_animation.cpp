/*
 * Keeps one personal animation record per slot, moves it between its states and turns each change
 * into events. Records and the timer summary are changed under the session lock, and events go out
 * from copies after it is released. A start always runs a stop first, so a new animation begins
 * from a zeroed record. Arming writes a deadline and recomputes the summary; the expiry step
 * checks that summary before it scans the slots, and ends what is due through the ordinary stop.
 */
#include "server/world/personal_animation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/animation_slots.h"
#include "server/world/avatar_appearance.h"
#include "server/world/container_references.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t question_channel = 6;
// The low ten bits of a partner value select the slot, so 0x0C05 means slot 5; the higher bits are
// stored but never compared here.
constexpr uint32_t partner_slot_mask = 0x3FF;
// A deadline at most this far behind now (as a u32) has come; further
// behind, it lies ahead.
constexpr uint32_t passed_window = 2000000000u;

// EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION: the asker's animation_b
// (null: the question is withdrawn) and the asker's session id.
enum : uint32_t { question_size = 22, question_animation = 4, question_asker = 20 };

const uint8_t no_animation[16] = {};

// The earliest personal deadline; guarded by the session lock.
struct timer_summary {
  // Needed beside next_deadline because that field holds a number even when no timer runs.
  bool armed = false;
  uint32_t next_deadline = 0;
};
timer_summary summary;

uint32_t partner_slot(const personal_animation& p) { return p.partner & partner_slot_mask; }

// The unsigned subtraction survives the wrap of the tick count: deadline 4294967290 with now 10
// gives 16, so it has come, while a deadline 1 ms ahead gives 4294967295 and has not.
bool has_come(uint32_t deadline, uint32_t now) { return uint32_t(now - deadline) < passed_window; }

uint32_t session_bound() { return std::min(server_io().used_connection_count(), session_count); }

// Session lock held.
void recompute_summary_locked(uint32_t now) {
  // Remaining times are compared instead of deadlines, since raw tick values do not order across a
  // wrap.
  uint32_t smallest = passed_window;
  bool armed = false;
  for (uint32_t s = 0, bound = session_bound(); s < bound; ++s) {
    if (!is_session_valid(int32_t(s))) continue;
    const personal_animation& p = appearance_of(s).personal;
    if (!p.timer_on) continue;
    armed = true;
    uint32_t left = p.deadline - now;
    // A passed deadline wraps to a huge remainder: 500 ms late gives 4294966796, which becomes 0,
    // so the summary is due at once.
    if (left > passed_window) left = 0;
    smallest = std::min(smallest, left);
  }
  summary.armed = armed;
  summary.next_deadline = now + smallest;
}

void send_question(uint32_t to, const uint8_t animation[16], uint16_t asker) {
  uint8_t event[question_size];
  put_u32le(event, EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION);
  std::memcpy(event + question_animation, animation, 16);
  put_u16le(event + question_asker, asker);
  server_io().put_job(channel_number{question_channel}, connection_number{to}, event,
                      sizeof event);
}

// What a stop tells the others, taken under the session lock: the askers
// waiting for the slot, the slot's record and, in states 3 and 4, the
// partner's record as they were before both were zeroed.
struct stopped_records {
  std::vector<uint32_t> askers;
  personal_animation own;
  personal_animation other;
};

// Copies and zeroes in one lock hold, so the events sent later describe exactly what was ended.
// The summary is not recomputed here; a deadline left over from a stopped record costs one extra
// scan in expire_personal_timers, which then refreshes it.
stopped_records take_personal_records(uint32_t slot) {
  section_guard guard(session_lock());
  stopped_records out;
  for (uint32_t s = 0, bound = session_bound(); s < bound; ++s) {
    if (!is_session_valid(int32_t(s))) continue;
    const personal_animation& p = appearance_of(s).personal;
    if (p.state == personal_asking && partner_slot(p) == slot) out.askers.push_back(s);
  }
  out.own = appearance_of(slot).personal;
  if (out.own.state == personal_together || out.own.state == personal_partner) {
    // The partner's record must be copied before it is zeroed: in state 4 the animations of the
    // pair are held only there.
    personal_animation& other = appearance_of(partner_slot(out.own)).personal;
    out.other = other;
    other = personal_animation{};
  }
  appearance_of(slot).personal = personal_animation{};
  return out;
}

bool timer_has_come(uint32_t slot, uint32_t now) {
  section_guard guard(session_lock());
  if (!is_session_valid(int32_t(slot))) return false;
  const personal_animation& p = appearance_of(slot).personal;
  return p.timer_on && has_come(p.deadline, now);
}

// How long the timer runs: none (false) when both animations loop.
bool timer_length(const animation_info& a, const animation_info& b, uint32_t& length) {
  if (a.loop && b.loop) return false;
  if (a.loop)
    length = b.duration;
  else if (b.loop)
    length = a.duration;
  else
    length = std::max(a.duration, b.duration);
  return true;
}

}  // namespace

void start_personal_animation(uint32_t slot, const uint8_t animation_a[16], bool needs_consent,
                              const uint8_t animation_b[16], uint16_t partner, uint32_t now) {
  // Runs before the lock is taken, because it locks and sends by itself. It also clears timer_on,
  // which the code below sets only for a question.
  stop_personal_animation(slot, false);
  if (is_null_signature(animation_a)) return;
  {
    section_guard guard(session_lock());
    personal_animation& p = appearance_of(slot).personal;
    std::memcpy(p.animation_a, animation_a, 16);
    std::memcpy(p.animation_b, animation_b, 16);
    p.partner = partner;
    p.state = needs_consent ? personal_asking : personal_alone;
    if (needs_consent) {
      // A question has a fixed lifetime, so its deadline is set here without reading animation
      // lengths.
      p.timer_on = 1;
      p.deadline = now + personal_question_ms;
      recompute_summary_locked(now);
    }
  }
  if (!needs_consent) {
    arm_personal_timer(slot, now);
    send_start_stop_animation(slot, animation_start, animation_a, true);
    return;
  }
  send_question(partner & partner_slot_mask, animation_b, session_id(slot));
  send_start_stop_animation(slot, animation_load, animation_a, false);
  // When both avatars use the same animation, one load is enough.
  if (std::memcmp(animation_a, animation_b, 16) != 0)
    send_start_stop_animation(slot, animation_load, animation_b, false);
}

void stop_personal_animation(uint32_t slot, bool quiet) {
  const stopped_records r = take_personal_records(slot);
  for (uint32_t asker : r.askers) send_show_stop_menu(asker, 0);
  const uint32_t p = partner_slot(r.own);
  switch (r.own.state) {
    case personal_alone:
      if (!quiet) send_start_stop_animation(slot, animation_stop, r.own.animation_a, true);
      break;
    case personal_asking:
      if (!quiet) send_show_stop_menu(slot, 0);
      // Sent even when quiet, since the partner would otherwise keep a question whose asker is
      // gone.
      send_question(p, no_animation, session_id(slot));
      break;
    case personal_together:
      if (!quiet) send_start_stop_animation(slot, animation_stop, r.own.animation_a, true);
      send_start_stop_animation(p, animation_stop, r.own.animation_b, true);
      break;
    case personal_partner:
      // The asker's record holds both animations. If slot 3 asked and slot 7 agreed, stopping 7
      // stops b on 7 and a on 3, both read from 3's record.
      if (!quiet) send_start_stop_animation(slot, animation_stop, r.other.animation_b, true);
      send_start_stop_animation(p, animation_stop, r.other.animation_a, true);
      break;
    default:
      break;
  }
}

bool grant_personal_animation(uint32_t granter, uint16_t asker_id, uint32_t now) {
  const uint32_t asker = asker_id & partner_slot_mask;
  uint8_t animation_a[16], animation_b[16];
  {
    section_guard guard(session_lock());
    personal_animation& r = appearance_of(asker).personal;
    // Check and state change share one lock hold. A repeated consent finds state 3 and is refused,
    // as is one for a question already withdrawn.
    if (r.state != personal_asking || partner_slot(r) != granter) return false;
    r.state = personal_together;
    std::memcpy(animation_a, r.animation_a, 16);
    std::memcpy(animation_b, r.animation_b, 16);
    // The granter's other fields stay; what it played before goes on.
    personal_animation& g = appearance_of(granter).personal;
    g.state = personal_partner;
    // Makes the link mutual, so that a stop of the granter finds the asker's record.
    g.partner = asker_id;
  }
  // Replaces the question's deadline, which is still set and would otherwise cut the shared
  // animation short.
  arm_personal_timer(asker, now);
  send_start_stop_animation(asker, animation_start, animation_a, true);
  send_start_stop_animation(granter, animation_start, animation_b, true);
  return true;
}

// Takes the lock twice, because the animation lengths are read between the two holds with it
// released.
void arm_personal_timer(uint32_t slot, uint32_t now) {
  uint8_t animation_a[16], animation_b[16];
  {
    section_guard guard(session_lock());
    const personal_animation& p = appearance_of(slot).personal;
    std::memcpy(animation_a, p.animation_a, 16);
    std::memcpy(animation_b, p.animation_b, 16);
  }
  const animation_info a = read_animation_info(animation_a);
  const animation_info b = read_animation_info(animation_b);
  section_guard guard(session_lock());
  personal_animation& p = appearance_of(slot).personal;
  uint32_t length = 0;
  if (timer_length(a, b, length)) {
    // With now 100000 and a length of 8000 the deadline is 111000.
    p.deadline = now + length + personal_end_margin_ms;
    p.timer_on = 1;
  } else {
    p.timer_on = 0;
  }
  // A full recompute is needed because the replaced deadline may have been the earliest one.
  recompute_summary_locked(now);
}

void expire_personal_timers(uint32_t now) {
  {
    section_guard guard(session_lock());
    if (!summary.armed || !has_come(summary.next_deadline, now)) return;
  }
  // Each slot is tested just before its stop, with the lock released in between. Stopping one of a
  // pair zeroes the other's record, so the pair is not stopped twice.
  for (uint32_t s = 0, bound = session_bound(); s < bound; ++s)
    if (timer_has_come(s, now)) stop_personal_animation(s, false);
  section_guard guard(session_lock());
  recompute_summary_locked(now);
}

bool personal_timer_armed() {
  section_guard guard(session_lock());
  return summary.armed;
}

// Meaningful only while the summary is armed; otherwise it is merely the time of the last
// computation plus passed_window.
uint32_t personal_next_deadline() {
  section_guard guard(session_lock());
  return summary.next_deadline;
}

}  // namespace tavrin
