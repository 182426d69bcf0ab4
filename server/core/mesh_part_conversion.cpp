/*
 * Rearranges mesh part records between byte layouts by clearing the destination, then copying
 * fixed ranges. Source and destination must not overlap, since clearing comes first.
 */
#include "server/core/mesh_part_conversion.h"

#include <cstring>

namespace tavrin {
namespace {

// Copies source bytes first..last (inclusive) to destination from `to`.
void move_range(const uint8_t* source, size_t first, size_t last, uint8_t* destination,
                size_t to) {
  // Both ends count, hence the + 1: 25..56 is 32 bytes.
  std::memcpy(destination + to, source + first, last - first + 1);
}

}  // namespace

// Source byte 62 is dropped; destination bytes 25..31, 64..74 and 80 stay zero.
void convert_record_layout_a(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_2);
  move_range(source, 0, 24, destination, 0);
  move_range(source, 25, 56, destination, 32);
  move_range(source, 57, 57, destination, 75);
  move_range(source, 58, 61, destination, 76);
  move_range(source, 63, 77, destination, 81);
  move_range(source, 78, 101, destination, 96);
}

void convert_record_layout_b(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_3);
  move_range(source, 0, 22, destination, 0);
  // Bytes 8..21 are copied a second time, to 23..36; source bytes 23..31 are dropped.
  move_range(source, 8, 21, destination, 23);
  move_range(source, 32, 119, destination, 37);
}

void convert_record_layout_c(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_4);
  move_range(source, 0, 21, destination, 0);
  // Leaves destination bytes 22, 23 and 39 zero.
  move_range(source, 22, 36, destination, 24);
  move_range(source, 37, 124, destination, 40);
}

}  // namespace tavrin
