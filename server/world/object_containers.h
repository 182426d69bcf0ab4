// server/world/object_containers.h: a copy of an object for the user's
// inventory, taken or bought: GET_OBJECT_CONTAINER_AND_ITEMS answers the
// object as an object container (a 2640-byte header built from its record
// and mesh parts, then one 80-byte entry per item, by name).
//
// Taking needs the take right, buying the buy right. A buyer who agreed to
// less than the object's price is asked (ASK_MONEY_TO_BUY_OBJECT) and pays
// nothing; otherwise the price goes to the owner through pay_money (95 %
// after the fee) in the request's transaction, and a payment that fails
// cancels everything (OBJECT_ERROR 9). The object stays where it is.
// Refusals: OBJECT_ERROR 5 no such object, 2 no right, or more items than an
// object container carries.
//
// Runs on the channel-6 thread in one transaction; the answer is sent after
// the commit.
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/jobs_objects.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/object_items.h"
#include "server/world/object_pages.h"

namespace tavrin {


// EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS: 45 bytes of head, the header,
// the entry count, the entries.
constexpr uint32_t object_container_event_header = event_get_object_container_and_items::header;
constexpr uint32_t object_container_event_count = event_get_object_container_and_items::count;
constexpr uint32_t object_container_event_entries = event_get_object_container_and_items::head_size;
// EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT.
constexpr uint32_t ask_money_event_size = event_ask_money_to_buy_object::size;

// The 2640-byte header of an object from its page 0 and its parts.
void build_object_container_header(const uint8_t record[object_row_size],
                                   const uint8_t parts[object_parts_size], uint8_t* header);

int32_t treat_request_get_object_container_and_items(uint8_t channel, uint32_t session,
                                                     const uint8_t* job);

}  // namespace tavrin
