// script/machine/object_item_sender.h: sends an object item of the
// script's object (its object container: a 2640-byte header, then 80-byte
// item entries) to an avatar's client as EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS
// on channel 6, to be given (mode 2) or worn (mode 3).
//
// The event, 2689 + 80 x n bytes: type u32; mode u32 at 4; temporary byte
// at 8; the item's 8-bit name (32 bytes) at 9; extra u32 at 41; the
// container's header at 45; n u32 at 2685; the n entries from 2689
// (server/world/object_containers.h gives the same offsets).
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>
#include <vector>

#include "server/core/tables/layout_object_item2.h"

namespace tavrin::script {

constexpr uint32_t object_item_give_mode = 2;
constexpr uint32_t object_item_wear_mode = 3;
constexpr uint32_t object_item_event_temporary = 8;
constexpr uint32_t object_item_event_name = 9;
constexpr uint32_t object_item_event_extra = 41;
// Containers of more entries are not sent.
constexpr uint32_t object_item_entry_limit = 9000;

// The event for an object item row and its container's content: empty when
// the content is no object container or holds more than 9000 entries.
std::vector<uint8_t> build_object_item_event(const uint8_t item_row[item_row_size], const std::vector<uint8_t>& container,
                                             uint32_t mode, bool temporary, uint32_t extra);

// Reads the item's object container and sends the event to the session:
// 0 also when nothing is sent (a too large or unreadable container is
// traced).
int32_t send_object_item(uint32_t session, const uint8_t item_row[item_row_size], uint32_t mode, bool temporary,
                         uint32_t extra);

}  // namespace tavrin::script
