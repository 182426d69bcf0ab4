/*
 * Decides the rank, rent, level and id-list rules from its arguments alone; removal builds on the
 * change rule, and the rent horizon on a whole-number base-2 logarithm.
 */
#include "server/services/rank_rules.h"

#include <cstring>

namespace tavrin {

bool rank_allows_change(int8_t actor_rank, uint32_t actor_order, int8_t target_rank,
                        uint32_t target_order) {
  // A non-member has no rank or order to compare, so the actor's own rank decides alone.
  if (target_rank == -1) return actor_rank >= 3;
  if (actor_rank < 2) return false;
  if (actor_rank != target_rank) return actor_rank > target_rank;
  return actor_order < target_order;
}

bool rank_allows_removal(int8_t actor_rank, uint32_t actor_order, const uint8_t actor[16],
                         int8_t target_rank, uint32_t target_order, const uint8_t target[16]) {
  if (rank_allows_change(actor_rank, actor_order, target_rank, target_order)) return true;
  return std::memcmp(actor, target, 16) == 0 && actor_rank >= 0 && actor_rank <= 5;
}

static uint32_t floor_log2(uint64_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

uint32_t rent_horizon(uint32_t activity_passes) {
  uint32_t horizon = 28800;
  // Adding 1 in 64 bits keeps 0xFFFFFFFF from wrapping to 0. 32767 passes give magnitude 15 and
  // 57600; 65535 give 16 and 115200.
  uint32_t magnitude = floor_log2(uint64_t(activity_passes) + 1);
  if (magnitude >= 15) horizon *= 2;
  if (magnitude >= 16) horizon *= 2;
  return horizon;
}

uint32_t limit_from_level(uint32_t level) { return 240u - 10u * level; }

bool id_in_list(const uint8_t id[8], uint32_t count, const uint8_t* list) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::memcmp(id, list + 8 * i, 8) == 0) return true;
  return false;
}

}  // namespace tavrin
