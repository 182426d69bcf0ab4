// inventory/object_copies.h: copies of objects that reach the inventory,
// given by the server (EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS) or
// received as an item whose content is an object container.
//
// A copy carries the object's 2640-byte header (made the user's) and its
// 80-byte item entries. It is written into INVENTORY.DB only once every
// container it is made of is at hand: its meshes, each mesh's textures, the
// contents of its items, and recursively the same of the objects among
// them. Copies wait in a first-in first-out queue in memory; only the first
// one is worked on. object_copy_step gathers what the client cache holds
// and asks the server for the rest (REQUEST_TYPE_LOAD_CONTAINERS,
// requester 1, at most 9000 records a request); container_arrived runs it
// again. Each dependency moves through five states: new, needed, requested,
// nothing to fetch (an all-zero signature), present.
//
// What comes from other users is checked before it is kept: a mesh that
// fails mesh_blob_check, or an object container shorter than its header or
// with a partial item entry, ends its copy with a trace line. A copy whose
// containers stop arriving (120 s without progress on the client's tick
// count) is dropped with a trace line and "not received: <name>", so that
// the copies behind it go on.
//
// Threads: the channel-6 thread and the window thread; the queue has its
// own lock, held while a step walks the first copy (the cache is read then
// through the client calls, in its own transactions), released before the
// copy is written in one INVENTORY.DB transaction.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint8_t object_copy_requester = 1;
constexpr uint32_t object_copy_item_limit = 9000;
constexpr uint32_t object_copy_stall_ms = 120000;

enum dependency_status : uint32_t {
  dependency_new = 0,
  dependency_needed = 1,
  dependency_requested = 2,
  dependency_nothing = 3,
  dependency_present = 4,
};

// The job of any size; one that does not hold exactly its item count
// (at most 9000) is dropped with a trace line. Answers 0.
int32_t treat_event_get_object_container_and_items(const uint8_t* job, uint32_t size);

// Queues the copy of a received object container (name 32 chars) for the
// target, then runs a step.
void start_object_copy(const std::vector<uint8_t>& content, const uint8_t name[32], int64_t target,
                       uint8_t origin, uint8_t temporary, uint8_t notice_flag);

// Advances the first queued copy, and the next ones as copies are written.
void object_copy_step();
// A container of the requester-1 replies arrived in the client cache.
void container_arrived(uint8_t kind, const uint8_t signature[16]);

// Makes the user the owner of a 2640-byte object header, today
// (foundation/object_ownership.h); nothing when the user owns it already.
void take_own_object_ownership(uint8_t* header);

uint32_t queued_object_copies();
// Forgets every queued copy (the session ends).
void clear_object_copies();

}  // namespace tavrin
