// protocol/object_container_format.h: the containers an object container
// names, as the server, the client cache and the inventory walk them.
//
// An object container (the content of an object item, sent by
// GET_OBJECT_CONTAINER_AND_ITEMS) is a 2640-byte header followed by 80-byte
// item entries. The header's byte 143 counts the mesh parts (at most 32),
// whose 78-byte records start at byte 144 with the mesh's signature at
// record byte 62; an item entry holds its container kind at byte 4 and the
// container's signature at byte 40. A mesh container is kind 0.
//
// Pure functions of the bytes; any thread.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin {

namespace object_container_format {
constexpr uint32_t header_size = 2640;
constexpr uint32_t entry_size = 80;
constexpr uint32_t max_parts = 32;
constexpr uint32_t part_count = 143;
constexpr uint32_t first_part = 144;
constexpr uint32_t part_size = 78;
constexpr uint32_t part_mesh = 62;
constexpr uint32_t entry_kind = 4;
constexpr uint32_t entry_content = 40;
constexpr uint8_t mesh_kind = 0;
}  // namespace object_container_format

// One container named by an object container.
struct named_container {
  uint8_t kind;
  uint8_t signature[16];
};

// The containers an object container names: each mesh part's mesh, then
// each item entry's container, null signatures included. False when the
// content cannot be listed (shorter than its header, or more than 32 mesh
// parts); `out` is then empty.
inline bool put_container_helper(const uint8_t* content, uint32_t length,
                                 std::vector<named_container>& out) {
  namespace f = object_container_format;
  out.clear();
  if (length < f::header_size) return false;
  uint32_t parts = content[f::part_count];
  if (parts > f::max_parts) return false;
  uint32_t items = (length - f::header_size) / f::entry_size;
  out.reserve(parts + items);
  for (uint32_t i = 0; i < parts; ++i) {
    named_container c{f::mesh_kind, {}};
    std::memcpy(c.signature, content + f::first_part + f::part_size * i + f::part_mesh, 16);
    out.push_back(c);
  }
  for (uint32_t i = 0; i < items; ++i) {
    const uint8_t* entry = content + f::header_size + f::entry_size * i;
    named_container c{entry[f::entry_kind], {}};
    std::memcpy(c.signature, entry + f::entry_content, 16);
    out.push_back(c);
  }
  return true;
}

}  // namespace tavrin
