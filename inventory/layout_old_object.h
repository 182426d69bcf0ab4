// inventory/layout_old_object.h: the object containers and INVENTORY13
// rows written by earlier versions, and where their bytes go in the
// current layouts (protocol/object_container_format.h,
// layout_inventory_item.h).
//
// An old object container is a 2639-byte header followed by item entries
// of 42 bytes (the oldest form: when the length less the header is a
// multiple of 42) or 46 bytes; a 42-byte entry reads as a 46-byte one
// whose last four bytes are zero.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace old_object {
constexpr uint32_t header_size = 2639;
constexpr uint32_t oldest_entry_size = 42;
constexpr uint32_t entry_size = 46;
}  // namespace old_object

// A run of bytes copied from an old record to a new one.
struct moved_bytes {
  size_t from, to, size;
};

// Header: everything not listed is zero in the 2640-byte header.
constexpr moved_bytes old_header_moves[] = {
    {0, 0, 15}, {31, 16, 6}, {48, 22, 94}, {142, 143, 1}, {143, 144, 2496},
};

// Item entry (46 -> 80 bytes); everything not listed is zero.
namespace old_entry {
constexpr size_t type = 4;
constexpr size_t content = 26;         // 16 bytes
constexpr size_t texture_bytes = 43;   // 3 bytes, texture entries only
}  // namespace old_entry
constexpr moved_bytes old_entry_moves[] = {
    {0, 0, 24}, {24, 38, 2}, {26, 40, 16}, {42, 56, 1},
};
namespace converted_entry {
constexpr size_t content = 40;
constexpr size_t texture_bytes = 57;  // 3 bytes
constexpr size_t texture_scale = 60;  // f32 1.0
constexpr size_t texture_index = 68;  // i32 -1
}  // namespace converted_entry

// INVENTORY13 row: key .. name (0..103) stay; the tail moves as listed,
// bytes 104..160 not listed become zero, bytes from 161 on stay.
namespace old_item {
constexpr size_t worn = 104;
constexpr size_t texture_bytes = 105;  // 3 bytes, texture rows only
constexpr size_t origin = 108;
constexpr size_t attachment_data = 109;  // 32 bytes, unmoved
constexpr size_t extra = 141;            // u32
constexpr size_t tail_end = 161;         // end of the rewritten tail
}  // namespace old_item
namespace converted_item {
constexpr size_t texture_bytes = 142;  // wear_data + 1
constexpr size_t texture_scale = 145;  // f32 1.0
constexpr size_t texture_index = 153;  // i32 -1
}  // namespace converted_item

}  // namespace tavrin
