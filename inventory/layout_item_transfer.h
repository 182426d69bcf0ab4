// inventory/layout_item_transfer.h: the 76-byte item record that the
// server, the inventory and the inventory window pass each other (a gift,
// a drag, a drop), and the pending-download entry that holds one while its
// container is on the way.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace item_transfer_record {
constexpr size_t kind = 0;          // byte: the item type
constexpr size_t sign = 1;          // 16 bytes: the content container's signature
constexpr size_t name = 17;         // 32 chars
constexpr size_t wear_data = 49;    // 20 bytes, as the row's
constexpr size_t origin = 69;       // byte
constexpr size_t temporary = 70;    // byte
constexpr size_t notice_flag = 71;  // byte: worn or used at once
constexpr size_t notice_value = 72; // u32: an animation's override slot
constexpr size_t size = 76;
}  // namespace item_transfer_record

// One entry of the pending-download queue (88 bytes): the record, then
// the target key.
namespace pending_download_entry {
constexpr size_t record = 0;   // item_transfer_record
constexpr size_t target = 80;  // i64
constexpr size_t size = 88;
}  // namespace pending_download_entry

}  // namespace tavrin
