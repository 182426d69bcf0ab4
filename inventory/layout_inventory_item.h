// inventory/layout_inventory_item.h: a row of INVENTORY13
// ("uint8 key byte434 filler", 442 bytes), one node of the inventory tree,
// with the item type codes and the keys of the default folders.
//
// Links (parent, prev, next, first_child) are keys; -1 (all ones) means
// none. Bytes not named here are zero.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace item_field {
constexpr size_t key = 0;               // u64, index "key"
constexpr size_t created = 8;           // 14 digits "YYYYMMDDhhmmss", UTC
constexpr size_t created_size = 14;
constexpr size_t added = 22;            // 1: made by add_inventory_item
constexpr size_t type = 23;             // item_type
constexpr size_t sign = 24;             // 16 bytes: the content container's signature
constexpr size_t parent = 40;           // u64
constexpr size_t prev = 48;             // u64
constexpr size_t next = 56;             // u64
constexpr size_t first_child = 64;      // u64
constexpr size_t name = 72;             // 32 chars, zero-padded
constexpr size_t name_size = 32;
constexpr size_t origin = 104;          // byte
constexpr size_t extra = 105;           // u32
constexpr size_t attachment_data = 109; // 32 bytes, the wearing code's
constexpr size_t attachment_data_size = 32;
constexpr size_t wear_data = 141;       // 20 bytes; byte 0 is the worn flag
constexpr size_t wear_data_size = 20;
constexpr size_t temporary = 161;       // 1: goes to the Trash when taken off
constexpr size_t reachable = 162;       // mark of the reachability repair
constexpr size_t size = 442;
}  // namespace item_field

constexpr int64_t no_item = -1;

// The type byte indexes these three-letter codes; it is also the kind of
// the item's content container.
constexpr const char item_type_codes[] = "MSHTEXOBJFOLSCRBINDTABVHMOVSHPPARPHOWAV";
enum item_type : uint8_t {
  item_mesh = 0,
  item_texture = 1,
  item_object = 2,
  item_folder = 3,
  item_script = 4,
  item_binary = 5,
  item_data = 6,
  item_animation = 7,
  item_movement = 8,
  item_shape = 9,
  item_particles = 10,
  item_photo = 11,
  item_sound = 12,
  item_type_count = 13,
};
static_assert(sizeof item_type_codes - 1 == 3 * item_type_count);

// The default folders; keys below first_user_key are reserved for them and
// for the default body parts.
constexpr int64_t root_folder = 0;
constexpr int64_t objects_folder = 1;
constexpr int64_t bvh_folder = 50;
constexpr int64_t shapes_folder = 900;
constexpr int64_t sounds_folder = 950;
constexpr int64_t textures_folder = 990;
constexpr int64_t library_folder = 995;
constexpr int64_t temporary_folder = 997;
constexpr int64_t trash_folder = 1000;
constexpr int64_t first_user_key = 1024;

}  // namespace tavrin
