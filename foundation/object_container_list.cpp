/*
 * Lists the containers named in an object container by copying signatures from fixed offsets, mesh
 * parts before items. Both length and part count are checked before anything is read from the
 * tables.
 */
#include "foundation/object_container_list.h"

#include <cstring>

namespace tavrin {

namespace {

constexpr uint32_t list_header_size = 2640;
constexpr uint32_t list_item_size = 80;
constexpr uint32_t list_max_parts = 32;
constexpr uint32_t list_part_count = 143;
constexpr uint32_t list_first_part = 206;
constexpr uint32_t list_part_size = 78;
constexpr uint32_t list_item_kind = 4;
constexpr uint32_t list_item_signature = 40;
constexpr uint8_t list_mesh_kind = 0;

}  // namespace

bool put_container_helper(const uint8_t* content, uint32_t length,
                          std::vector<named_container>& out) {
  out.clear();
  if (length < list_header_size) return false;
  uint32_t parts = content[list_part_count];
  // The limit also bounds the reads: the 32nd signature occupies bytes 2624 to 2639, the very end
  // of the header.
  if (parts > list_max_parts) return false;
  // The division drops a trailing partial entry, so 2750 bytes give one item.
  uint32_t items = (length - list_header_size) / list_item_size;
  out.reserve(parts + items);
  for (uint32_t i = 0; i < parts; ++i) {
    named_container c{list_mesh_kind, {}};
    std::memcpy(c.signature, content + list_first_part + list_part_size * i, 16);
    out.push_back(c);
  }
  for (uint32_t i = 0; i < items; ++i) {
    const uint8_t* entry = content + list_header_size + list_item_size * i;
    named_container c{entry[list_item_kind], {}};
    std::memcpy(c.signature, entry + list_item_signature, 16);
    out.push_back(c);
  }
  return true;
}

}  // namespace tavrin
