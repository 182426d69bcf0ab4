/*
 * Carries one mesh part a single layout step forward; a part from the oldest layout passes through
 * a, b and c in turn, each needing a destination of the full newer size.
 */
#include "server/core/tables/mesh_part_conversion.h"

#include <cstring>

namespace tavrin {
void convert_record_layout_a(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_2);
  copy_byte_moves(source, destination, mesh_part_moves_a);
}

void convert_record_layout_b(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_3);
  copy_byte_moves(source, destination, mesh_part_moves_b);
}

void convert_record_layout_c(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, mesh_part_size_4);
  copy_byte_moves(source, destination, mesh_part_moves_c);
}

}  // namespace tavrin
