// inventory/pending_downloads.h: items dropped into the inventory (by the
// user, or given by the server) whose container the client cache lacks.
//
// drop_transfer_record receives the item at once when its container is
// cached; otherwise the record waits in the pending-download queue while
// REQUEST_TYPE_LOAD_CONTAINERS (requester 6) fetches it, and
// complete_pending_drops receives every waiting record of a container that
// arrived. When the queue becomes empty the inventory window hears 2000.
//
// Threads: the queue has its own lock; the receiving runs outside it (it
// takes the cache's and INVENTORY.DB's transactions of its own).
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint8_t pending_downloads_requester = 6;
constexpr int32_t inventory_window_dialog = 15;
constexpr int32_t downloads_done_value = 2000;

// False when the item was received at once, true when it waits.
bool drop_transfer_record(const uint8_t record[76], int64_t target);
uint32_t pending_download_count();
// A container of the requester-6 replies arrived in the client cache.
void complete_pending_drops(uint8_t kind, const uint8_t signature[16]);
// Forgets every waiting record (the session ends).
void clear_pending_downloads();

}  // namespace tavrin
