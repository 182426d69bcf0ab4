// client/core/layout_cached_object.h: the rows of cached objects (500
// bytes), keyed by server, area, object number and page. CACHED_OBJECT4
// holds the current layout; CACHED_OBJECT (first) and CACHED_OBJECT2
// (second) share its schema and are only read by the conversions.
//
// Current layout, page 0: the object id at 9, the object's attributes up to
// 207 (of which the cache reads the move container's signature, the flag of
// an OASh row, the sound container's signature and the part count), then
// the first three mesh parts of 96 bytes. Page 1 + (k - 3) / 5 holds part
// k >= 3: the object id at 9 and up to five parts from 16 on.
//
// Older layouts have parts of 78 bytes: four on page 0 from 188 on, six on
// each further page from 32 on (the object id at 9 there too).
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_CACHED_OBJECT_FIELDS(FIELD)                                  \
  FIELD(cached_object_server_id, 0, 4, "server_id") /* u32 */               \
  FIELD(cached_object_x, 4, 1, "x")                                         \
  FIELD(cached_object_y, 5, 1, "y")                                         \
  FIELD(cached_object_nr, 6, 2, "nr") /* u16 */                             \
  FIELD(cached_object_page, 8, 1, "page")                                   \
  FIELD(cached_object_id, 9, 4, "object_id") /* u32, every page */          \
  FIELD(cached_object_move_sign, 28, 16, "move_sign") /* kind 8, page 0 */  \
  FIELD(cached_object_has_oash, 60, 1, "has_oash") /* page 0 */             \
  FIELD(cached_object_sound_sign, 155, 16, "sound_sign") /* kind 12 */      \
  FIELD(cached_object_part_count, 187, 1, "part_count") /* page 0, 0..32 */
TAVRIN_CACHE_ROW_LAYOUT(cached_object4, cache_cached_object4, cached_object_row_size, 500,
                        TAVRIN_CACHED_OBJECT_FIELDS)

constexpr uint32_t cached_object_key_size = 9;
constexpr uint32_t cached_object_max_parts = 32;

// Current layout: 96-byte parts.
constexpr uint32_t cached_part_size = 96;
constexpr uint32_t cached_object_first_part = 208;       // page 0
constexpr uint32_t cached_object_first_page_parts = 3;
constexpr uint32_t cached_object_later_first_part = 16;  // pages 1..
constexpr uint32_t cached_object_later_page_parts = 5;
// Inside a 96-byte part: the signatures of its containers.
constexpr uint32_t cached_part_particle_sign = 16;  // kind 10
constexpr uint32_t cached_part_mesh_sign = 64;      // kind 0
constexpr uint32_t cached_part_texture_sign = 80;   // kind 1

// Older layouts: 78-byte parts.
constexpr uint32_t old_cached_part_size = 78;
constexpr uint32_t old_cached_object_first_part = 188;       // page 0
constexpr uint32_t old_cached_object_first_page_parts = 4;
constexpr uint32_t old_cached_object_later_first_part = 32;  // pages 1..
constexpr uint32_t old_cached_object_later_page_parts = 6;

}  // namespace tavrin
