/*
 * Forwards the inventory's channel-6 events, its container arrivals and the world-entry, reset and
 * session-end calls to functions held in one table. An event returns its hook's answer, or that of
 * not_handled_yet when the hook is empty; the other calls then simply do nothing. The table has no
 * lock, which is why it has to be filled before other threads start calling.
 */
#include "client/core/inventory_hooks.h"

#include "client/core/not_handled_yet.h"

namespace tavrin {

namespace {

client_inventory_hooks hooks;

constexpr uint8_t inventory_channel = 6;

// The session and size serve only the dropped case. A hook called here sees the job pointer alone,
// so the job's size must have been checked before this point.
int32_t run_or_drop(int32_t (*hook)(const uint8_t*), uint32_t session, const uint8_t* job, uint32_t size) {
  return hook ? hook(job) : not_handled_yet(inventory_channel, session, job, size);
}

}  // namespace

// The whole table is replaced, so a hook left null in the argument clears one set earlier. To
// change a single hook, copy client_inventory(), alter the copy and set that.
void set_client_inventory_hooks(const client_inventory_hooks& given) { hooks = given; }
const client_inventory_hooks& client_inventory() { return hooks; }

int32_t treat_event_give_simple_item(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.give_simple_item, session, job, size);
}

int32_t treat_event_get_object_container_and_items(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  // This hook also takes the job's size, which run_or_drop does not pass on, so the same empty
  // test is written out here.
  return hooks.object_copy ? hooks.object_copy(job, size) : not_handled_yet(inventory_channel, session, job, size);
}

int32_t treat_event_unwear_simple_containers(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.unwear_simple_containers, session, job, size);
}

int32_t treat_event_block_worn_attachment(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.block_worn_attachment, session, job, size);
}

int32_t treat_event_unwear_object(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.unwear_object, session, job, size);
}

int32_t treat_event_save_data_in_inventory(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.save_data, session, job, size);
}

int32_t treat_event_load_data_from_inventory(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return run_or_drop(hooks.load_data, session, job, size);
}

// An arrival with no hook set is forgotten; it is not kept for a hook installed later.
void object_copy_container_arrived(uint8_t kind, const uint8_t signature[16]) {
  if (hooks.copy_container_arrived) hooks.copy_container_arrived(kind, signature);
}

void dropped_item_container_arrived(uint8_t kind, const uint8_t signature[16]) {
  if (hooks.drop_container_arrived) hooks.drop_container_arrived(kind, signature);
}

void start_appearance_senders() {
  if (hooks.start_senders) hooks.start_senders();
}

void run_inventory_login_steps() {
  if (hooks.world_entry_steps) hooks.world_entry_steps();
}

void reset_wear_state() {
  if (hooks.reset_wear_state) hooks.reset_wear_state();
}

void end_inventory_session() {
  if (hooks.end_session) hooks.end_session();
}

}  // namespace tavrin
