// server/world/container_conversion.h: the steps that carry object
// containers and texture references over from a database written by an
// older version of the server. The conversion of a whole database calls
// them on its tables before any client is served.
//
// An old object container is a 2639-byte header followed by 46-byte item
// entries (old_entry_* below).
//
// Every call runs inside the caller's transaction; a database failure other
// than "no record" where a search may miss ends the process.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

constexpr uint32_t old_object_container_header_size = 2639;
constexpr uint32_t old_object_item_size = 46;
// The old item entry.
constexpr uint32_t old_entry_item_number = 0;  // u32
constexpr uint32_t old_entry_type = 4;         // the item types of object items
constexpr uint32_t old_entry_state = 5;
constexpr uint32_t old_entry_name = 6;  // 18 bytes
constexpr uint32_t old_entry_name_size = 18;
constexpr uint32_t old_entry_cost = 24;      // u16
constexpr uint32_t old_entry_content = 26;   // signature
constexpr uint32_t old_entry_settings = 42;  // settings bytes 0..3
// The most object containers one conversion lists, copies included.
constexpr uint32_t object_container_conversion_limit = 20000;

// One object container of the database being converted.
struct object_container_conversion {
  uint8_t old_signature[16];
  uint32_t reference_count;
  time_stamp release_stamp;
  uint32_t length;
  uint8_t new_signature[16];  // zero until it is converted
};

// The current 2640-byte header of an old 2639-byte one.
void convert_object_container_header(const uint8_t* old_header, uint8_t* header);

// The whole object container (kind 2, level 0); it must be stored.
std::vector<uint8_t> load_object_container(const uint8_t signature[16]);

// The walk over nested object containers from one signature: when it names
// an entry of `list` (the null signature names none), a copy of the first
// such entry is appended, its container loaded, and the content of each of
// its old entries of type 2 walked in turn (depth first). More than 20000
// entries end the process.
void append_nested_object_containers(const uint8_t signature[16],
                                     std::vector<object_container_conversion>& list);

// Stores a converted object container under its new signature with the old
// container's reference count and release stamp.
void store_converted_object_container(const uint8_t signature[16],
                                      const std::vector<uint8_t>& content,
                                      uint32_t reference_count, time_stamp release_stamp);

// Deletes every page of the object container (page 0 must be stored).
void remove_object_container(const uint8_t signature[16]);

// One more reference on the picture of each mesh part of the object (page
// 0 given) that names one.
void add_mesh_part_texture_references(const uint8_t record[object_row_size]);

}  // namespace tavrin
