// client/core/layout_cache_oash.h: the OASh row of the cache (448 bytes):
// the animations of one cached object, present when the object's page 0
// says so. Each of the four animation blocks ends with the signature of a
// container of kind 7.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_CACHE_OASH_FIELDS(FIELD)                          \
  FIELD(cache_oash_server_id, 0, 4, "server_id") /* u32 */       \
  FIELD(cache_oash_x, 4, 1, "x")                                 \
  FIELD(cache_oash_y, 5, 1, "y")                                 \
  FIELD(cache_oash_nr, 6, 2, "nr") /* u16 */                     \
  FIELD(cache_oash_animation_head, 32, 32, "animation_head")     \
  FIELD(cache_oash_animation_blocks, 64, 128, "animation_blocks")
TAVRIN_CACHE_ROW_LAYOUT(cache_oash, cache_oash, cache_oash_row_size, 448, TAVRIN_CACHE_OASH_FIELDS)

constexpr uint32_t cache_oash_block_count = 4;
constexpr uint32_t cache_oash_block_size = 32;
constexpr uint32_t cache_oash_block_active = 0;      // inside a block: non-zero while active
constexpr uint32_t cache_oash_block_signature = 16;  // inside a block, 16 bytes

}  // namespace tavrin
