/*
 * Fills the client core's inventory hooks with the event handlers, container arrivals and session
 * steps of the inventory, and builds the set of client calls the inventory makes in return. The
 * small wrappers mostly forward one job pointer to its handler. Over a session the hooks start the
 * appearance senders, send the world-entry state, reread the worn table on request and finally
 * clear the copies and join the senders.
 */
#include "app/inventory_bindings.h"

#include "client/core/appearance_events.h"
#include "client/core/channel6_steps.h"
#include "foundation/role.h"
#include "client/core/inventory_calls.h"
#include "client/core/inventory_hooks.h"
#include "inventory/animation_overrides.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_rows.h"
#include "inventory/money_records.h"
#include "inventory/object_copies.h"
#include "inventory/pending_downloads.h"
#include "inventory/script_data_store.h"
#include "inventory/server_items.h"
#include "inventory/skin_composition.h"
#include "inventory/worn_objects.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t info_display_steps = 1800;
constexpr uint32_t no_delay = 0;

// The info window shows the inventory's pending text until its countdown
// ends; the chat edition has none.
void show_info_banner() {
  if (process_role == role_chat) return;
  // Set before the window is opened or notified, so the full 1800 steps are already in place when
  // the window first looks at the countdown.
  info_message_countdown.store(info_display_steps);
  open_or_notify_window(info_banner_window);
}

int32_t give_simple_item(const uint8_t* job) { return treat_event_give_simple_item(job); }
int32_t object_copy(const uint8_t* job, uint32_t size) { return treat_event_get_object_container_and_items(job, size); }
int32_t unwear_simple_containers(const uint8_t* job) { return treat_event_unwear_simple_containers(job); }
int32_t block_worn_attachment(const uint8_t* job) { return treat_event_block_worn_attachment(job); }
int32_t unwear_object(const uint8_t* job) { return treat_event_unwear_object(job); }
int32_t save_data(const uint8_t* job) { return treat_event_save_data_in_inventory(job); }
int32_t load_data(const uint8_t* job) { return treat_event_load_data_from_inventory(job); }

void start_senders() {
  start_shape_sender();
  // The delay is set before the skin sender starts, so the sender's first look at it finds zero.
  set_skin_send_delay(no_delay);
  start_skin_sender(true);
}

void world_entry_steps() {
  send_worn_objects();
  send_animation_overrides();
  send_transaction_digests();
}

// Rebuilds the worn table from the whole folder tree inside one inventory transaction. The old
// entries are cleared first, as an object no longer worn would otherwise stay in the table.
void read_worn_table() {
  inventory_transaction transaction;
  clear_worn_objects();
  collect_worn_objects(root_folder);
  // The label names the hook this function is bound to, which differs from the function's own
  // name.
  commit_or_fail(transaction, "reset_wear_state");
}

// The copies and pending downloads are cleared first; the join comes last and can hold up the
// caller until the senders have ended.
void end_session() {
  clear_object_copies();
  clear_pending_downloads();
  join_appearance_senders();
}

}  // namespace

void bind_inventory_to_client_core() {
  client_inventory_hooks hooks;
  hooks.give_simple_item = give_simple_item;
  hooks.object_copy = object_copy;
  hooks.unwear_simple_containers = unwear_simple_containers;
  hooks.block_worn_attachment = block_worn_attachment;
  hooks.unwear_object = unwear_object;
  hooks.save_data = save_data;
  hooks.load_data = load_data;
  hooks.copy_container_arrived = container_arrived;
  // A container's arrival has two separate hooks: one for object copies, and this one for drops
  // that were waiting.
  hooks.drop_container_arrived = complete_pending_drops;
  hooks.start_senders = start_senders;
  hooks.world_entry_steps = world_entry_steps;
  hooks.reset_wear_state = read_worn_table;
  hooks.end_session = end_session;
  set_client_inventory_hooks(hooks);
  // The server asks for a composed skin picture it lacks by its slot.
  set_skin_signature_reader(skin_texture_signatures);
}

inventory_client_calls inventory_calls_with_windows() {
  // Starts from the client core's own calls and replaces just the info window, so the other calls
  // stay as the core supplies them.
  inventory_client_calls calls = client_core_inventory_calls();
  calls.show_info_window = show_info_banner;
  return calls;
}

}  // namespace tavrin
