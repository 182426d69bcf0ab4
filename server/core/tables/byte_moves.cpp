/*
 * Copies listed byte ranges from one record to another; every range must fit inside both buffers.
 */
#include "server/core/tables/byte_moves.h"

#include <cstring>

namespace tavrin {

void copy_byte_moves(const uint8_t* source, uint8_t* destination,
                     std::span<const byte_move> moves) {
  for (const byte_move& move : moves)
    if (move.length) std::memcpy(destination + move.to, source + move.from, move.length);
}

}  // namespace tavrin
