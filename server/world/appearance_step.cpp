/*
 * Does the periodic work on avatar appearances and sends one avatar's whole appearance to one
 * session. appearance_step runs its parts in a fixed order: the daily marking of containers in
 * use, the end of personal animations, then the queued appearances. Marking and sending follow one
 * pattern: the session lock is held while a record is listed or copied, and the work then runs on
 * the copy. appearance_step and send_whole_appearance take that lock themselves, so their caller
 * must not hold it.
 */
#include "server/world/appearance_step.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/sync.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/animation_slots.h"
#include "server/world/appearance_events.h"
#include "server/world/appearance_queue.h"
#include "server/world/attachments.h"
#include "server/world/avatar_appearance.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/personal_animation.h"
#include "server/world/relay_records.h"

namespace tavrin {

namespace {

constexpr uint8_t appearance_channel = 2;
constexpr uint32_t touch_period_ms = 86400000u;
// Attachment animation entry: in_use, loop, 2 bytes, duration, start, signature.
constexpr uint32_t attachment_animation_signature = 16;

// Tick of the last daily touch. It starts at 0, so the first touch comes with the first step whose
// tick is above 86400000.
uint32_t touch_time = 0;  // channel-6 thread only

// One container that an avatar uses.
struct used_container {
  uint8_t kind;
  uint8_t signature[16];
};

void add_used(std::vector<used_container>& out, uint8_t kind, const uint8_t signature[16]) {
  // A null signature stands for an empty slot, so callers pass each slot untested. Duplicates
  // stay: a texture worn in two skin slots is listed twice.
  if (is_null_signature(signature)) return;
  used_container c{kind, {}};
  std::memcpy(c.signature, signature, 16);
  out.push_back(c);
}

// Every container the slot's avatar plays or wears; session lock held.
void list_used_containers(const avatar_appearance_record& r, std::vector<used_container>& out) {
  for (uint32_t i = 0; i < r.animation_count && i < max_played_animations; ++i)
    add_used(out, animation_container_kind, r.animations[i].signature);
  for (const auto& skin : r.skins) add_used(out, texture_container_kind, skin);
  add_used(out, shape_container_kind, r.shape);
  for (const animation_override& o : r.overrides) {
    add_used(out, animation_container_kind, o.user_override);
    add_used(out, animation_container_kind, o.script_override);
  }
  add_used(out, animation_container_kind, r.personal.animation_a);
  add_used(out, animation_container_kind, r.personal.animation_b);
  for (const attachment_slot& a : r.attachments) {
    add_used(out, object_container_kind, a.object);
    for (const attachment_part_change& c : a.changes) {
      add_used(out, particle_container_kind, c.particle);
      add_used(out, texture_container_kind, c.texture);
    }
    // An entry is listed by its signature alone; its in_use byte is not looked at.
    for (const auto& entry : a.animations)
      add_used(out, animation_container_kind, entry + attachment_animation_signature);
  }
}

void touch_worn_containers() {
  const uint32_t bound = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  server_transaction transaction;
  std::vector<used_container> used;
  for (uint32_t slot = 0; slot < bound; ++slot) {
    if (!is_session_valid(int32_t(slot))) continue;
    used.clear();
    {
      // Only the listing runs under the session lock. The touches follow after its release, inside
      // the one transaction that covers all the sessions.
      section_guard guard(session_lock());
      list_used_containers(appearance_of(slot), used);
    }
    for (const used_container& c : used) touch_worn_container(c.kind, c.signature);
  }
}

// What a new viewer is sent of an avatar, copied under the session lock.
struct appearance_copy {
  avatar_appearance_record played;  // only its played list is copied
  uint8_t skins[skin_slot_count][16] = {};
  uint8_t shape[16] = {};
  uint8_t override_set[override_slot_count] = {};
  uint8_t overrides[override_slot_count][16] = {};
  uint8_t personal[16] = {};  // null: no personal animation plays
  uint8_t webcam_on = 0;
  uint8_t webcam_announced = 0;
};

const uint8_t* personal_animation_shown(const personal_animation& p) {
  if (p.state == personal_alone || p.state == personal_together) return p.animation_a;
  // In this state the animation shown stands in the other avatar's record. The mask keeps the
  // index at 1023 or less. The result points into a record, so the session lock must be held until
  // the signature is copied.
  if (p.state == personal_partner) return appearance_of(p.partner & 1023u).personal.animation_b;
  return nullptr;
}

appearance_copy copy_appearance(uint32_t subject, uint32_t now) {
  appearance_copy c;
  section_guard guard(session_lock());
  const avatar_appearance_record& r = appearance_of(subject);
  c.played.animation_count = r.animation_count;
  std::copy(std::begin(r.animations), std::end(r.animations), std::begin(c.played.animations));
  std::memcpy(c.skins, r.skins, sizeof c.skins);
  std::memcpy(c.shape, r.shape, 16);
  for (uint32_t k = 0; k < override_slot_count; ++k) {
    c.override_set[k] = r.overrides[k].flag;
    std::memcpy(c.overrides[k], effective_override(r.overrides[k]), 16);
  }
  if (const uint8_t* shown = personal_animation_shown(r.personal))
    std::memcpy(c.personal, shown, 16);
  c.webcam_on = r.webcam_on;
  c.webcam_announced = r.webcam_announced;
  // Takes the copy, not r, so the avatar's own record is left as it is.
  update_animation_slots(c.played, now);
  return c;
}

template <size_t n>
void send_to(uint32_t receiver, const std::array<uint8_t, n>& event) {
  server_io().put_job(channel_number{appearance_channel}, connection_number{receiver},
                      event.data(), uint32_t(n));
}

void send_queued_appearances(uint32_t now) {
  appearance_queue& queue = avatar_appearance_queue();
  {
    section_guard guard(session_lock());
    if (!queue.pending) return;
    // Cleared before the queue is emptied: a flag set again while the loop below runs is then kept
    // for the next step.
    queue.pending = 0;
  }
  for (;;) {
    appearance_pair pair;
    {
      // The lock is taken anew for each pair and released before the send, because
      // send_whole_appearance takes it too.
      section_guard guard(session_lock());
      if (!queue.pop(pair)) return;
    }
    send_whole_appearance(pair.b, pair.a, now);
  }
}

}  // namespace

void send_whole_appearance(uint32_t subject, uint32_t receiver, uint32_t now) {
  // The events below come from this one copy, so they agree with each other even if the record
  // changes meanwhile. Ban flags, the hidden state and the worn objects are read later, when their
  // turn comes.
  const appearance_copy c = copy_appearance(subject, now);
  const uint16_t id = session_id(subject);
  send_to(receiver, stop_all_animations_event(id));
  for (uint32_t i = 0; i < c.played.animation_count; ++i)
    send_to(receiver,
            start_stop_animation_event(id, c.played.animations[i].signature, animation_start));
  if (!(read_ban_flags(subject) & ban_hides_skins))
    for (uint32_t s = 0; s < skin_slot_count; ++s)
      if (!is_null_signature(c.skins[s])) send_to(receiver, new_skin_event(id, s, c.skins[s]));
  if (!is_null_signature(c.shape)) send_to(receiver, new_shape_event(id, c.shape));
  // Here the flag decides, not the signature as with the skins: a flagged slot whose effective
  // override is null is still sent.
  for (uint32_t k = 0; k < override_slot_count; ++k)
    if (c.override_set[k]) send_to(receiver, new_override_event(id, k, c.overrides[k]));
  if (!is_null_signature(c.personal))
    send_to(receiver, start_stop_animation_event(id, c.personal, animation_start));
  if (!is_session_hidden(subject)) send_attachment_appearance(subject, receiver);
  if (c.webcam_announced && !(read_ban_flags(receiver) & ban_withholds_others))
    send_to(receiver, webcam_available_event(id, c.webcam_on));
}

void appearance_step(uint32_t now) {
  // The unsigned difference stays right when the tick wraps: with touch_time 4294960000 and now
  // 5000 it is 12296, so no touch is due.
  if (now - touch_time > touch_period_ms) {
    touch_time = now;
    touch_worn_containers();
  }
  // Runs before the queue is served, so that a new viewer is not sent a personal animation that
  // ends in this same step.
  expire_personal_timers(now);
  send_queued_appearances(now);
}

#ifdef TAVRIN_TEST_HOOKS
void set_appearance_touch_time(uint32_t tick) { touch_time = tick; }
#endif

}  // namespace tavrin
