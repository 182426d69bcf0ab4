// server/core/tables/layout_object4.h: the OBJECT4 row (500 bytes): one page of an
// object. Page 0 is the object record (the object's description and its
// first mesh part); a tombstone is a page 0 with exists 0. Pages 1.. hold
// three mesh parts each (object_page below). Stamps are time_stamp values.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_OBJECT4_FIELDS(FIELD)                                            \
  FIELD(object_x, 0, 1, "x")                                                    \
  FIELD(object_y, 1, 1, "y")                                                    \
  FIELD(object_exists, 2, 1, "exists")                                          \
  FIELD(object_nr, 3, 2, "nr") /* u16 */                                        \
  FIELD(object_page_number, 5, 1, "page")                                       \
  FIELD(object_row_id, 6, 4, "id") /* u32 */                                    \
  FIELD(object_fixed_stamp, 10, 8, "fixed_stamp")                               \
  FIELD(object_position_stamp, 18, 8, "position_stamp")                         \
  FIELD(object_x_mm, 26, 2, "x_mm") /* u16 */                                   \
  FIELD(object_z_mm, 28, 2, "z_mm") /* u16, low part of the height */          \
  FIELD(object_y_mm, 30, 2, "y_mm") /* u16 */                                   \
  FIELD(object_rotation, 32, 8, "rotation") /* packed */                        \
  FIELD(object_z_level, 40, 1, "z_level") /* i8, high part of the height */     \
  FIELD(object_move_stamp, 41, 8, "move_stamp")                                 \
  FIELD(object_move_signature, 49, 16, "move_signature")                        \
  FIELD(object_move_settings, 65, 6, "move_settings")                           \
  FIELD(object_sound_stamp, 71, 8, "sound_stamp")                               \
  FIELD(object_sound_signature, 79, 16, "sound_signature")                      \
  FIELD(object_sound_settings, 95, 4, "sound_settings") /* u32 */               \
  FIELD(object_parent_id, 106, 4, "parent_id") /* u32 */                        \
  FIELD(object_attributes_stamp, 110, 8, "attributes_stamp")                    \
  FIELD(object_weight, 118, 2, "weight") /* u16; first of the attribute block */ \
  FIELD(object_name, 120, 32, "object_name")                                    \
  FIELD(object_creator, 152, 16, "creator")                                     \
  FIELD(object_previous_owner, 168, 16, "previous_owner")                       \
  FIELD(object_owner, 184, 16, "owner") /* account signature */                 \
  FIELD(object_creator_day, 200, 2, "creator_day") /* u16 */                    \
  FIELD(object_previous_owner_day, 202, 2, "previous_owner_day") /* u16 */      \
  FIELD(object_owner_day, 204, 2, "owner_day") /* u16 */                        \
  FIELD(object_attribute_bits, 206, 2, "attributes") /* u16 */                  \
  FIELD(object_price, 208, 4, "price") /* u32 */                                \
  FIELD(object_animations_stamp, 212, 8, "animations_stamp")                    \
  FIELD(object_has_animations, 220, 1, "has_animations")                        \
  FIELD(object_vehicle_stamp, 221, 8, "vehicle_stamp")                          \
  FIELD(object_vehicle, 229, 1, "vehicle")                                      \
  FIELD(object_mesh_parts_stamp, 240, 8, "mesh_parts_stamp")                    \
  FIELD(object_mesh_part_count, 248, 1, "mesh_part_count") /* 0..32 */          \
  FIELD(object_first_mesh_part, 336, 160, "mesh_part_0")
TAVRIN_ROW_LAYOUT(object4, table_object4, object_row_size, 500, TAVRIN_OBJECT4_FIELDS)

// The 94-byte attribute block that starts at object_weight.
constexpr uint32_t object_attribute_block = object_weight;
constexpr uint32_t object_attribute_block_size = 94;

// Pages 1..: the same header, then three mesh parts.
#define TAVRIN_OBJECT_PAGE_FIELDS(FIELD)                   \
  FIELD(object_page_part_1, 16, 160, "page_mesh_part_1")   \
  FIELD(object_page_part_2, 176, 160, "page_mesh_part_2")  \
  FIELD(object_page_part_3, 336, 160, "page_mesh_part_3")
TAVRIN_FIELD_LIST(object_page, TAVRIN_OBJECT_PAGE_FIELDS)

constexpr uint32_t object_part_size = 160;
constexpr uint32_t object_part_limit = 32;
constexpr uint32_t object_parts_per_page = 3;

// Offsets inside a 160-byte mesh part. Each stamp is the time_stamp of
// the change of the field after it.
constexpr uint32_t part_position_stamp = 0;
constexpr uint32_t part_position = 8;  // position and rotation, 14 bytes
constexpr uint32_t part_position_size = 14;
constexpr uint32_t part_second_position = 24;  // a second position record, 15 bytes
constexpr uint32_t part_second_position_size = 15;
constexpr uint32_t part_particle_stamp = 40;
constexpr uint32_t part_particle_signature = 48;
constexpr uint32_t part_options_stamp = 64;
constexpr uint32_t part_options = 72;
constexpr uint32_t part_options_size = 32;
constexpr uint32_t part_mesh_stamp = 104;
constexpr uint32_t part_mesh_signature = 112;
constexpr uint32_t part_texture_stamp = 128;
constexpr uint32_t part_texture_signature = 136;

}  // namespace tavrin
