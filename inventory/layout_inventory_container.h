// inventory/layout_inventory_container.h: a row of INCONTAINER6
// ("uint1 typ byte16 sign uint2 page byte7981 filler", 8000 bytes), one page
// of a content container, and a row of the older INCONTAINER5 (500 bytes),
// read only when converting.
//
// A container of length L is page 0 and, when L exceeds 7972, pages
// 1 .. ceil((L - 7972) / 7980); the tail of the last page is zero. Page 0
// carries the reference count and the length.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace container_field {
constexpr size_t typ = 0;              // byte, the item type
constexpr size_t sign = 1;             // 16 bytes
constexpr size_t page = 17;            // u16
constexpr size_t reference_count = 20; // u32, page 0
constexpr size_t length = 24;          // u32, page 0
constexpr size_t first_content = 28;   // page 0
constexpr size_t first_content_size = 7972;
constexpr size_t content = 20;         // pages 1 and later
constexpr size_t content_size = 7980;
constexpr size_t head_size = 28;       // typ .. length, carried over by the conversion
constexpr size_t size = 8000;
}  // namespace container_field

namespace old_container_field {
constexpr size_t page = 17;            // u16
constexpr size_t reference_count = 20; // u32, page 0
constexpr size_t length = 24;          // u32, page 0
constexpr size_t first_content = 28;
constexpr size_t first_content_size = 472;
constexpr size_t content = 20;
constexpr size_t content_size = 480;
constexpr size_t size = 500;
}  // namespace old_container_field

// The number of pages a container of `length` bytes takes.
constexpr uint32_t container_page_count(uint64_t length) {
  if (length <= container_field::first_content_size) return 1;
  return uint32_t(1 + (length - container_field::first_content_size +
                       container_field::content_size - 1) /
                          container_field::content_size);
}

// A page 0 claiming more than this is read as damaged.
constexpr uint32_t container_length_limit = 1u << 30;

}  // namespace tavrin
