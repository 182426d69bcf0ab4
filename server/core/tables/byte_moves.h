// server/core/tables/byte_moves.h: a stored layout's change written as data: the
// byte ranges that move from an old record to its new form.
//
// Each byte_move copies `length` bytes from `from` in the source to `to`
// in the destination, in list order (a later move may overwrite an earlier
// one). The layout conversions zero their destination first, so every byte
// that no move names is zero. Source and destination must not overlap.
// Pure function on caller memory: any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin {

struct byte_move {
  size_t from;
  size_t to;
  size_t length;
};

void copy_byte_moves(const uint8_t* source, uint8_t* destination,
                     std::span<const byte_move> moves);

}  // namespace tavrin
