// Putting objects on and taking them off: the request, the slot's change
// of object, the DETACHED event and the leave of the session.
#include "server/world/attachments.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "protocol/jobs_objects.h"
#include "server/core/attachment_ids.h"
#include "server/core/ban_flags.h"
#include "server/core/object_events.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/animation_slots.h"
#include "server/world/attachment_changes.h"
#include "server/world/attachment_items.h"
#include "server/world/avatar_appearance.h"
#include "server/world/container_references.h"
#include "server/world/personal_animation.h"
#include "server/world/relay_records.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_ATTACH_OBJECT.
enum : uint32_t {
  attach_slot = request_attach_object::slot,
  attach_object = request_attach_object::object,
  attach_notify_id = request_attach_object::notify_id,
  attach_name = request_attach_object::name,
};

// The script event DETACHED and its parameters.
constexpr uint32_t script_event_detached = 15;
// The name has room for 32 characters of two bytes: 18 + 2 * 32 = 82.
enum : uint32_t { detached_signature = 0, detached_name_length = 16, detached_name = 18,
                  detached_size = 82 };

constexpr uint32_t name_size = 32;

// What taking an object off needs from its slot.
struct worn_object {
  uint8_t object[16] = {};
  uint8_t name[name_size] = {};
  uint32_t notify_id = 0;
};

// Lock held.
worn_object worn_in(uint32_t slot, uint32_t k) {
  const attachment_slot& a = appearance_of(slot).attachments[k];
  // A copy and not a reference, since the callers go on using it after releasing the lock and
  // after the slot is zeroed.
  worn_object w;
  std::memcpy(w.object, a.object, sizeof w.object);
  std::memcpy(w.name, a.name, sizeof w.name);
  w.notify_id = a.notify_id;
  return w;
}

void copy_account_signature(uint32_t slot, uint8_t out[16]) {
  std::memcpy(out, session_of(slot).at(session_signature), 16);
}

// The name as the client sent it, every byte after the first zero cleared.
void copy_name(uint8_t out[name_size], const uint8_t* name) {
  // A name that uses all 32 bytes is stored without a closing zero, so readers must bound it by
  // name_size, as queue_detached_event does.
  const size_t length = strnlen(reinterpret_cast<const char*>(name), name_size);
  std::memset(out, 0, name_size);
  std::memcpy(out, name, length);
}

// Takes off what slot k wears, when it wears something; the slot is zero
// afterwards.
void take_off(uint32_t slot, uint32_t k) {
  // The object is copied out under a short lock, because the calls below open transactions and
  // must not run with the session lock held.
  worn_object old;
  {
    section_guard guard(session_lock());
    old = worn_in(slot, k);
  }
  // A slot in use with nothing on also ends here: it has no items, particle rows or notify id to
  // undo.
  if (is_null_signature(old.object)) return;
  // The next object in this slot gets the same id, so everything kept under it has to be undone
  // before that object starts.
  const uint32_t id = attachment_id(session_id(slot), k);
  stop_animations_of_source(slot, id);
  restore_script_overrides(slot, id);
  stop_attachment_items(slot, k, old.object);
  {
    // delete_attachment_particles needs a transaction from its caller, while stop_attachment_items
    // has opened and ended its own.
    server_transaction transaction;
    delete_attachment_particles(id);
  }
  uint8_t signature[16];
  copy_account_signature(slot, signature);
  queue_detached_event(old.name, signature, old.notify_id);
  section_guard guard(session_lock());
  // Zeroed last, once nothing above needs the slot's state any more.
  appearance_of(slot).attachments[k] = attachment_slot{};
}

// Lock held. Moves the change entries out of worn, so the caller cannot use them afterwards.
void fill_slot(attachment_slot& a, const uint8_t object[16], uint32_t notify_id,
               const uint8_t name[name_size], attachment_object& worn) {
  a = attachment_slot{};
  // Set even when nothing is put on, so the slot counts as used and new viewers are told that it
  // is empty.
  a.in_use = 1;
  std::memcpy(a.object, object, 16);
  if (is_null_signature(object)) return;
  a.notify_id = notify_id;
  copy_name(a.name, name);
  a.owner_day = worn.owner_day;
  a.part_count = worn.part_count;
  a.attributes = worn.attributes;
  a.changes = std::move(worn.changes);
}

bool withholds_attachments(uint32_t slot) {
  return (read_ban_flags(slot) & ban_hides_attachments) != 0 || is_session_hidden(slot);
}

}  // namespace

int32_t treat_request_attach_object(uint8_t, uint32_t session, const uint8_t* job) {
  const uint32_t k = get_u32le(job + attach_slot);
  // The slot number comes from the client and becomes an array index in wear_object, which does
  // not check it again.
  if (k >= attachment_slot_count) {
    write_trace("session %d : warning: treat_request_attach_object() : attachment slot %u\n",
                int32_t(session), k);
    return -1;
  }
  wear_object(session, k, job + attach_object, get_u32le(job + attach_notify_id),
              job + attach_name);
  // Also returned when wear_object refuses the object; that shows only in the trace.
  return 0;
}

void wear_object(uint32_t slot, uint32_t k, const uint8_t object[16], uint32_t notify_id,
                 const uint8_t name[32]) {
  const bool nothing = is_null_signature(object);
  attachment_object worn;
  // Reading the new object comes before take_off, so a refusal returns with the old object still
  // on and running.
  if (!nothing && !read_attachment_object(object, worn)) {
    write_trace("session %d : warning: wear_object() : the object cannot be worn\n",
                int32_t(slot));
    return;
  }
  take_off(slot, k);
  {
    section_guard guard(session_lock());
    fill_slot(appearance_of(slot).attachments[k], object, notify_id, name, worn);
  }
  // Runs after the slot is filled, so the change entries are there by the time an item's script
  // marks a part.
  if (!nothing) start_attachment_items(slot, k, object);
  // Decides only about the event; the object is worn and its items run either way. For a null
  // object the event goes out too and tells the others that the slot is now empty.
  if (withholds_attachments(slot)) return;
  uint8_t event[new_attachment_size];
  build_new_attachment(event, session_id(slot), k, object);
  send_to_nearby(slot, event, sizeof event);
}

void queue_detached_event(const uint8_t name[32], const uint8_t wearer_signature[16],
                          uint32_t notify_id) {
  if (notify_id == 0) return;
  uint8_t data[detached_size] = {};
  std::memcpy(data + detached_signature, wearer_signature, 16);
  const size_t length = strnlen(reinterpret_cast<const char*>(name), name_size);
  // Counts characters, not bytes. The name "Hat" gives length 3 and fills bytes 18 to 23; the rest
  // stays zero and the event keeps its full 82 bytes.
  put_u16le(data + detached_name_length, uint16_t(length));
  // Each byte becomes one 16-bit unit of the same value, with no character set conversion.
  for (size_t i = 0; i < length; ++i) put_u16le(data + detached_name + 2 * i, name[i]);
  script_event e;
  e.event = script_event_detached;
  e.length = detached_size;
  // Points at a local array, so it is valid only until this function returns.
  e.data = data;
  e.own_transaction = true;
  const uint8_t no_sender[16] = {};
  queue_object_event(no_sender, notify_id, e);
}

// Does the work for all slots together: one locked copy of what is worn, one transaction for the
// particle rows and one locked clearing at the end, instead of a take_off for each slot.
void take_off_attachments(uint32_t slot) {
  stop_personal_animation(slot, true);
  worn_object worn[attachment_slot_count];
  {
    section_guard guard(session_lock());
    for (uint32_t k = 0; k < attachment_slot_count; ++k) worn[k] = worn_in(slot, k);
  }
  // The signature is the same for all slots, so it is fetched once before the loop.
  uint8_t signature[16];
  copy_account_signature(slot, signature);
  for (uint32_t k = 0; k < attachment_slot_count; ++k) {
    if (is_null_signature(worn[k].object)) continue;
    stop_attachment_items(slot, k, worn[k].object);
    queue_detached_event(worn[k].name, signature, worn[k].notify_id);
  }
  const uint16_t wearer = session_id(slot);
  {
    server_transaction transaction;
    // Covers empty slots too; an id without particle rows costs one search and deletes nothing.
    for (uint32_t k = 0; k < attachment_slot_count; ++k)
      delete_attachment_particles(attachment_id(wearer, k));
  }
  {
    section_guard guard(session_lock());
    // Comes after the items are stopped, so the slots keep their contents while the script machine
    // is still ending them.
    for (attachment_slot& a : appearance_of(slot).attachments) a = attachment_slot{};
  }
  core_hooks().release_clothes_waits(slot);
}

}  // namespace tavrin
