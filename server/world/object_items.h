// server/world/object_items.h: the items of an object (OBJECT_ITEM2 rows:
// scripts, textures, sounds and other contents its scripts use) as users
// list, add, replace and delete them, and the listing of a compiled script.
//
// Every change needs the right to modify the object, starts or stops the
// item through the script machine, is told to every session listening to
// the object's area, queues ITEMS_CHANGED for the object's scripts and
// weighs the object again against its area's quota. Item numbers grow:
// a new item gets the highest number + 1, never a freed lower one. Names
// are unique within an object; an add whose name is taken gets a numbered
// name ("a", "a2", "a3", ...), an update whose name is taken keeps the
// item's old name. An object holds at most 9000 items.
//
// The handlers run on the world thread, each in one transaction; their
// events leave in one job batch after the commit.
#pragma once
#include <cstdint>
#include <vector>

#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/containers.h"

namespace tavrin {

constexpr uint32_t object_item_limit = 9000;
constexpr uint32_t object_item_name_size = 32;

// Activity bits of the item requests.
constexpr uint32_t activity_items_listed = 1u << 4;
constexpr uint32_t activity_item_changed = 1u << 27;
constexpr uint32_t activity_item_updated = 1u << 28;

// The 80-byte entry of an item as clients see it (listings, events, object
// containers).
void item_entry_from_row(uint8_t entry[object_container_item_size], const uint8_t row[item_row_size]);
// Appends the entries of the object's items, by name, to `out` and counts
// them in `count`: false when the object holds more than object_item_limit.
bool append_item_entries(uint32_t object_id, std::vector<uint8_t>& out, uint32_t& count);

// Job handlers (channel, session, job): 0, or -1 when the session is not
// valid. Refusals (no object, no right, no item) are traced and change
// nothing; the client hears nothing of them.
// LOAD_OBJECT_ITEMS {tag, object id}: the items in name order.
int32_t treat_request_load_object_items(uint8_t channel, uint32_t session, const uint8_t* job);
// ADD_OBJECT_ITEM {object id, type, name, content, settings}.
int32_t treat_request_add_object_item(uint8_t channel, uint32_t session, const uint8_t* job);
// UPDATE_OBJECT_ITEM {object id, item nr, type, name, content, settings}.
int32_t treat_request_update_object_item(uint8_t channel, uint32_t session, const uint8_t* job);
// DELETE_OBJECT_ITEM {object id, item nr}.
int32_t treat_request_delete_object_item(uint8_t channel, uint32_t session, const uint8_t* job);
// GET_LISTING {object id, item nr}: the listing container of a compiled
// script, in one REPLY_TYPE_CONTAINERS job.
int32_t treat_request_get_listing(uint8_t channel, uint32_t session, const uint8_t* job);

// The object's weight computed again from its meshes and items. When it
// changed, the area's quota takes the difference: when the area cannot
// carry it the session gets OBJECT_ERROR {SET_OBJECT_MESH, 1} and -1 is
// returned (nothing written); else the weight and attributes stamp are
// stored and UPDATE_OBJECT_ATTRIBUTES goes to the area's listeners.
// Inside the caller's transaction; the caller holds a job batch open.
int32_t recompute_object_weight(uint8_t channel, uint32_t session, uint32_t object_id);

// The weighing of recompute_object_weight without its event: 0 (`changed`
// tells whether the record was rewritten; `record` is page 0 after it) or
// -1 after the refusal was sent.
int32_t reweigh_object_with_items(uint8_t channel, uint32_t session, uint32_t object_id,
                                  uint8_t record[object_row_size], bool& changed);

// Queues the script event ITEMS_CHANGED (16 zero bytes) for the object's
// scripts, inside the caller's transaction.
void queue_items_changed(uint32_t object_id);

}  // namespace tavrin
