// server/core/object_events.h: events for the running scripts of an object.
//
// An avatar (or the system, with a signature of zeros) causes an event on
// an object: every running script of the object whose code handles that
// event gets it queued, when the avatar's rank in the domain of the
// object's area reaches the minimum rank. "once" skips a script whose last
// queued event is the same one.
//
// Runs inside the caller's transaction, or in one of its own with
// own_transaction; database failures end the process. Channel-2 and
// channel-6 threads.
#pragma once
#include <cstdint>

#include "server/core/attachment_ids.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

constexpr uint32_t script_event_avatar_left_seat = 21;

struct script_event {
  uint32_t event = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bool once = false;
  bool own_transaction = false;
  int8_t minimum_rank = 0;
};

// For every script of the object.
void queue_object_event(const uint8_t signature[16], uint32_t object_id, const script_event& e);
// For the one script item (object id, item number).
void queue_object_event_in_area(const uint8_t signature[16], uint32_t object_id, uint32_t item,
                                const script_event& e);

// For one OBJECT_ITEM2 row when it is a running script that handles the
// event; the row is updated (inside the caller's transaction).
void queue_for_item(uint8_t* row, const script_event& e);

// The avatar got up from its seat object: event 21 with its signature, any
// rank; value: with a transaction of its own when not 0.
void queue_avatar_event(const uint8_t signature[16], uint32_t object_id, uint32_t value);

// Page 0 of an object's OBJECT4 row into `row`; false when it is gone.
bool find_object_row(uint32_t object_id, uint8_t row[object_row_size]);

}  // namespace tavrin
