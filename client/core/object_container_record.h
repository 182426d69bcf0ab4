// client/core/object_container_record.h: the in-memory form of an object
// container's content: its 2640-byte header followed by whole 80-byte
// entries. The header's fields are those of the object container format;
// users add their own fields and a list of 32-byte items, each holding a
// reference that the record releases.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

constexpr size_t object_container_header_size = 2640;
constexpr size_t object_container_entry_size = 80;
constexpr size_t object_container_item_size = 32;

using object_container_header = std::array<uint8_t, object_container_header_size>;
using object_container_entry = std::array<uint8_t, object_container_entry_size>;

struct object_container_item {
  std::array<uint8_t, object_container_item_size> bytes{};
  std::function<void()> release;  // gives the item's reference back; may be empty
};

struct object_container_record {
  object_container_header header{};
  std::vector<object_container_entry> entries;
  std::vector<object_container_item> items;
};

// Splits a content into its header and a new entries array (bytes after the
// last whole entry are ignored). False, with nothing made, when the content
// is shorter than the header: the caller treats the container as missing.
bool copy_header_and_entries(std::vector<object_container_entry>& entries,
                             object_container_header& header, const uint8_t* content,
                             size_t length);

// Releases the items' references, the items and the entries, then clears
// the record.
void release_object_container_record(object_container_record& record);

}  // namespace tavrin
