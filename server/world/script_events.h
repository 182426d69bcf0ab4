// server/world/script_events.h: script events that come from users: the
// data a client loads from its local inventory for a worn object's script,
// and the login and leave of an object's owner.
//
// REQUEST_TYPE_DATA_FROM_INVENTORY (2164 bytes): type; the asking script's
// object id (an attachment id) at 4 and item number at 8; its index name at
// 12 (at most 50 UTF-16 units, zero-padded); a u16 at 112; the 2048 data
// bytes at 116. The script gets INVENTORY_DATA_ARRIVED (9) with 2168 bytes:
// the user's signature, the name's length in units (up to its first zero,
// at most 50), the 100 name bytes, the u16, the data. The user's signature
// goes with the event as its sender.
//
// OWNER_LOGIN (20) carries 17 bytes: the owner's signature and the state
// (1 logged in, 0 left). The server core walks the owner's OLG2 rows at a
// login and at a leave and calls queue_owner_login_event for each.
//
// Channel-6 thread (the request) and the login and leave paths; the owner's
// event runs inside the caller's transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t script_event_inventory_data_arrived = 9;
constexpr uint32_t script_event_owner_login = 20;
constexpr uint32_t inventory_data_event_size = 2168;
constexpr uint32_t owner_login_event_size = 17;
constexpr uint32_t inventory_index_name_units = 50;

// Always 0.
int32_t treat_request_data_from_inventory(uint8_t channel, uint32_t session, const uint8_t* job);

// The script item (object id, item number) of an OLG2 row hears of its
// owner's state: when it is a running script, the event is counted and
// queued and the item's row written back; a missing item changes nothing.
void queue_owner_login_event(const uint8_t owner[16], uint32_t object_id, uint32_t item,
                             uint32_t state);

}  // namespace tavrin
