// images/row_handout.h: the pixels of a decoded row handed out to reads that
// may take a row in several pieces. The readers of row-based formats keep
// the row and how far it has been handed out; each read copies what is
// pending before it decodes the next row.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin {

struct row_handout {
  std::vector<uint8_t> row;  // 4 bytes a pixel
  uint32_t position = 0;     // byte of the next pixel to hand out
  uint32_t pending = 0;      // pixels not yet handed out

  // Makes the whole row pending again, once it is decoded anew.
  void restart(uint32_t width) {
    position = 0;
    pending = width;
  }

  // Copies up to `wanted` pending pixels to `pixels`, moving it on; returns
  // how many were copied.
  uint32_t copy_pending(uint8_t*& pixels, uint32_t wanted) {
    const uint32_t count = std::min(wanted, pending);
    if (count == 0) return 0;
    std::memcpy(pixels, row.data() + position, size_t(count) * 4);
    pixels += size_t(count) * 4;
    position += count * 4;
    pending -= count;
    return count;
  }
};

}  // namespace tavrin
