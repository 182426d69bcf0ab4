// client/core/inventory_hooks.h: the inventory's services that the client
// core calls, reached through hooks because the program's assembly chooses
// them (app/ binds the inventory's own). The assembly sets them once before
// the channel threads start.
//
//   give_simple_item, object_copy, unwear_simple_containers,
//   block_worn_attachment, unwear_object, save_data, load_data
//                    the channel-6 events the inventory handles (each gets
//                    the job of its checked size and answers 0); while a
//                    hook is empty its event is dropped as not handled yet
//   copy_container_arrived   a container asked for by an object copy
//                    (reply tag 1) is in the client cache
//   drop_container_arrived   a container asked for by a dropped or given
//                    item (reply tag 6) is in the client cache
//   start_senders    world entry: the worn shape and skin go to the server
//   world_entry_steps  world entry: the worn objects, the overrides and the
//                    money digests go to the server
//   reset_wear_state once per run: the worn table read from the inventory
//   end_session      the module reset and the end of the program: waiting
//                    copies and drops forgotten, the sender threads joined
//
// Threads: set before the channel threads start; called from the channel
// threads, the render thread (module reset) and the window thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_inventory_hooks {
  int32_t (*give_simple_item)(const uint8_t* job) = nullptr;
  int32_t (*object_copy)(const uint8_t* job, uint32_t size) = nullptr;
  int32_t (*unwear_simple_containers)(const uint8_t* job) = nullptr;
  int32_t (*block_worn_attachment)(const uint8_t* job) = nullptr;
  int32_t (*unwear_object)(const uint8_t* job) = nullptr;
  int32_t (*save_data)(const uint8_t* job) = nullptr;
  int32_t (*load_data)(const uint8_t* job) = nullptr;
  void (*copy_container_arrived)(uint8_t kind, const uint8_t signature[16]) = nullptr;
  void (*drop_container_arrived)(uint8_t kind, const uint8_t signature[16]) = nullptr;
  void (*start_senders)() = nullptr;
  void (*world_entry_steps)() = nullptr;
  void (*reset_wear_state)() = nullptr;
  void (*end_session)() = nullptr;
};

void set_client_inventory_hooks(const client_inventory_hooks& hooks);
const client_inventory_hooks& client_inventory();

// The channel-6 handlers of the seven events (job table rows).
int32_t treat_event_give_simple_item(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_get_object_container_and_items(uint32_t session, const uint8_t* job, uint32_t size,
                                                   bool in_transaction);
int32_t treat_event_unwear_simple_containers(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_block_worn_attachment(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_unwear_object(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_save_data_in_inventory(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_load_data_from_inventory(uint32_t session, const uint8_t* job, uint32_t size,
                                             bool in_transaction);

// Each runs its hook when set (nothing otherwise).
void object_copy_container_arrived(uint8_t kind, const uint8_t signature[16]);
void dropped_item_container_arrived(uint8_t kind, const uint8_t signature[16]);
void start_appearance_senders();
void run_inventory_login_steps();
void reset_wear_state();
void end_inventory_session();

}  // namespace tavrin
