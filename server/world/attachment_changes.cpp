// The changed mesh parts of worn objects, and the worn objects as a new
// viewer receives them.
#include "server/world/attachment_changes.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/attachment_ids.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/attachments.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t appearance_channel = 2;

// Fields of the three events.
enum : uint32_t { new_attachment_id = 4, new_attachment_slot = 6, new_attachment_object = 10 };
// The offsets leave no gaps, so each field has the room up to the next one: 29 - 14 = 15 bytes for
// the position, 61 - 29 = 32 for the options, 16 each for particle and texture, ending at 77 + 16
// = 93. Several offsets are odd, so the values are written bytewise and not through a struct.
enum : uint32_t {
  change_size = 93,
  change_id = 4,
  change_slot = 6,
  change_part = 10,
  change_position = 14,
  change_options = 29,
  change_particle = 61,
  change_texture = 77,
};
// The entries fill the rest of the event, 138 - 10 = 128 bytes. animation_event copies the whole
// array of the slot there, so its size and this number must change together.
enum : uint32_t { animation_event_size = 138, animation_id = 4, animation_slot = 6,
                  animation_entries = 10 };

using event_bytes = std::vector<uint8_t>;

// Copies the whole entry whatever part of it a script touched, so a receiver needs no earlier
// event to show the part. It reads the entry by reference, and callers therefore hold the session
// lock while it runs.
event_bytes change_event(uint16_t wearer, uint32_t k, uint32_t part,
                         const attachment_part_change& c) {
  event_bytes event(change_size);
  uint8_t* e = event.data();
  put_u32le(e, EVENT_TYPE_ATTACHMENT_CHANGE);
  put_u16le(e + change_id, wearer);
  put_u32le(e + change_slot, k);
  put_u32le(e + change_part, part);
  std::memcpy(e + change_position, c.position, sizeof c.position);
  std::memcpy(e + change_options, c.options, sizeof c.options);
  std::memcpy(e + change_particle, c.particle, 16);
  std::memcpy(e + change_texture, c.texture, 16);
  return event;
}

// Takes all animation entries of the slot at once, and like change_event reads the slot under the
// caller's lock.
event_bytes animation_event(uint16_t wearer, uint32_t k, const attachment_slot& a) {
  event_bytes event(animation_event_size);
  uint8_t* e = event.data();
  put_u32le(e, EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION);
  put_u16le(e + animation_id, wearer);
  put_u32le(e + animation_slot, k);
  std::memcpy(e + animation_entries, a.animations, sizeof a.animations);
  return event;
}

void send_to(uint32_t to, const event_bytes& event) {
  server_io().put_job(channel_number{appearance_channel}, connection_number{to}, event.data(),
                      uint32_t(event.size()));
}

// What a new viewer receives of one slot in use.
void append_slot_appearance(std::vector<event_bytes>& out, uint16_t wearer, uint32_t k,
                            const attachment_slot& a, bool withheld) {
  // Withholding leaves out only the object itself; the part changes and animations below are still
  // added.
  if (!withheld) {
    event_bytes event(new_attachment_size);
    build_new_attachment(event.data(), wearer, k, a.object);
    out.push_back(std::move(event));
  }
  // Tests changed and not unsent: send_attachment_changes clears unsent once the sessions then
  // nearby have been served, while changed stays set, so a later viewer still gets the part. An
  // object without a script has no entries and adds nothing here.
  for (uint32_t part = 0; part < a.changes.size(); ++part)
    if (a.changes[part].changed) out.push_back(change_event(wearer, k, part, a.changes[part]));
  if (a.animation_on) out.push_back(animation_event(wearer, k, a));
}

}  // namespace

// Writes all 26 bytes (4 + 2 + 4 + 16), so the buffer needs no clearing first. A null object is
// passed on as it is and shows the slot as empty.
void build_new_attachment(uint8_t event[new_attachment_size], uint16_t wearer, uint32_t k,
                          const uint8_t object[16]) {
  put_u32le(event, EVENT_TYPE_NEW_ATTACHMENT);
  put_u16le(event + new_attachment_id, wearer);
  put_u32le(event + new_attachment_slot, k);
  std::memcpy(event + new_attachment_object, object, 16);
}

// The returned pointer leads into the slot's vector, which is replaced when the slot gets another
// object, so it must not be kept once the lock is released.
attachment_part_change* mark_attachment_part_changed(uint32_t id, int32_t part) {
  attachment_slot& a =
      appearance_of(attachment_session_of_id(id)).attachments[attachment_slot_of_id(id)];
  // An empty list has size 0, so every part number is refused when the worn object has no script.
  if (part < 0 || uint32_t(part) >= a.changes.size()) return nullptr;
  attachment_part_change& c = a.changes[uint32_t(part)];
  c.changed = 1;
  c.unsent = 1;
  return &c;
}

// Works in two steps: under the session lock it builds the events and copies the list of
// receivers, then it sends from those copies with the lock released.
void send_attachment_changes(uint32_t id) {
  const uint32_t wearer = attachment_session_of_id(id);
  const uint32_t k = attachment_slot_of_id(id);
  std::vector<event_bytes> events;
  std::vector<uint32_t> nearby;
  {
    section_guard guard(session_lock());
    attachment_slot& a = appearance_of(wearer).attachments[k];
    // Leaving here keeps the unsent bytes set, so a later call, made when the wearer is no longer
    // hidden, still sends these parts.
    if (!a.in_use || a.changes.empty() || is_session_hidden(wearer)) return;
    nearby = nearby_sessions_locked(wearer, session_count);
    const uint16_t wearer_id = session_id(wearer);
    for (uint32_t part = 0; part < a.changes.size(); ++part) {
      attachment_part_change& c = a.changes[part];
      if (!c.unsent) continue;
      // Cleared under the same lock that covers the copy, so a change marked afterwards sets it
      // again and goes out with the next call.
      c.unsent = 0;
      events.push_back(change_event(wearer_id, k, part, c));
    }
  }
  // Every receiver gets the parts in ascending order. With parts 0 and 2 unsent and three sessions
  // nearby this makes 2 * (1 + 3) = 8 jobs.
  for (const event_bytes& event : events) {
    send_to(wearer, event);
    for (uint32_t to : nearby) send_to(to, event);
  }
}

void send_attachment_animations(uint32_t id) {
  const uint32_t wearer = attachment_session_of_id(id);
  event_bytes event;
  std::vector<uint32_t> nearby;
  {
    section_guard guard(session_lock());
    event = animation_event(session_id(wearer), attachment_slot_of_id(id),
                            appearance_of(wearer).attachments[attachment_slot_of_id(id)]);
    nearby = nearby_sessions_locked(wearer, session_count);
  }
  send_to(wearer, event);
  for (uint32_t to : nearby) send_to(to, event);
}

void send_attachment_appearance(uint32_t subject, uint32_t receiver) {
  const bool withheld = (read_ban_flags(subject) & ban_hides_attachments) != 0;
  const uint16_t wearer_id = session_id(subject);
  std::vector<event_bytes> events;
  {
    section_guard guard(session_lock());
    const avatar_appearance_record& r = appearance_of(subject);
    // A slot in use that holds nothing is included, and then gives an event with a null object.
    for (uint32_t k = 0; k < attachment_slot_count; ++k)
      if (r.attachments[k].in_use)
        append_slot_appearance(events, wearer_id, k, r.attachments[k], withheld);
  }
  for (const event_bytes& event : events) send_to(receiver, event);
}

void attachment_name_of_id(uint32_t id, uint8_t out[32]) {
  // Cleared before the validity check, so that the early return leaves zeros and not the caller's
  // old bytes.
  std::memset(out, 0, 32);
  const uint32_t wearer = attachment_session_of_id(id);
  if (!is_session_valid(int32_t(wearer))) return;
  section_guard guard(session_lock());
  std::memcpy(out, appearance_of(wearer).attachments[attachment_slot_of_id(id)].name, 32);
}

}  // namespace tavrin
