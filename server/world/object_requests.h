// server/world/object_requests.h: the object editor's channel-6 requests:
// create an empty object at a place, open an object in the editor, delete
// it, rename it, change its permission bits and price.
//
// Each handler's row admits logged-in sessions only; each returns 0, also
// when the request was ignored, dropped or refused. A refusal writes nothing, consumes no object number, id or
// quota, and answers EVENT_TYPE_OBJECT_ERROR with its code:
//   1 the area's weight quota is full (or its object numbers are used up)
//   2 no right              3 the area is not listened to, or blocked
//   4 no such object        5 the object was deleted
// The events of a request are queued in a job batch that ends after the
// commit (object_request_frame.h).
//
// Ignored without an answer: create and delete from a session with
// administrator flag 3; create and open from a session whose ban flags
// hold ban_objects_ignored; name and attribute requests for an area the
// session does not listen to, and attribute requests that change nothing.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"

namespace tavrin {

// The ban flag whose sessions may not create, open or rezz objects.
constexpr uint32_t ban_objects_ignored = 0x40;

// Activity bits of the object requests.
constexpr uint32_t activity_object_created = 1u << 24;
constexpr uint32_t activity_object_opened = 1u << 21;
constexpr uint32_t activity_object_changed = 1u << 22;
constexpr uint32_t activity_object_moved_or_deleted = 1u << 20;

enum class object_lookup { missing, deleted, live };

// Page 0 of the object `id` (a live object or a tombstone) read into `record`.
object_lookup look_up_object(uint32_t id, uint8_t record[object_row_size]);

int32_t treat_request_create_object(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_open_object(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_delete_object(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_set_object_name(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_set_object_attributes(uint8_t channel, uint32_t session,
                                            const uint8_t* job);

// The attribute word and price after an attribute request `wanted` /
// `wanted_price` on an object with `stored` / `stored_price`: the owner or
// a manager (rank 4 and above) may lock and unlock; while the result is
// unlocked they may change anyone_move, and the owner alone the selling
// bits and price (while owner_sell), the modify bits (while owner_modify),
// distribute_money, and, when also the creator, scripts_protected.
// owner_sell and owner_modify themselves never change.
struct object_terms {
  uint16_t attributes;
  uint32_t price;
  bool operator==(const object_terms&) const = default;
};
object_terms requested_object_terms(object_terms stored, object_terms wanted, bool owner,
                                    bool owner_is_creator, bool manager);

}  // namespace tavrin
