// foundation/access_level.h: the access levels 0..6 of forum panels and
// domains and the member ranks they need: 127 (nobody), 6, 4, 3, 1
// (members), 0 (accounts) and -1 (everyone but the excluded, rank -2).
// Pure; any thread.
#pragma once
#include <cstdint>

#include "foundation/program_error.h"

namespace tavrin {

constexpr uint32_t access_level_count = 7;

// True when the rank is at least the level's minimum; a level of 7 or more
// is a program error.
inline bool rank_meets_level(int32_t rank, uint32_t level) {
  static constexpr int32_t minimum[access_level_count] = {127, 6, 4, 3, 1, 0, -1};
  if (level >= access_level_count) program_error("rank_meets_level: level out of range");
  return rank >= minimum[level];
}

}  // namespace tavrin
