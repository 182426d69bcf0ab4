/*
 * Carries domain records from one layout to the next by clearing the output and applying a move
 * list, and patches single fields in place.
 */
#include "server/core/tables/domain_layout_conversion.h"

#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {
void convert_domain2_record(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, domain3_record_size);
  copy_byte_moves(source, destination, domain2_to_domain3_moves);
}

void convert_domain3_record(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, domain5_record_size);
  copy_byte_moves(source, destination, domain3_to_domain5_moves);
}

void clear_domain5_tail(uint8_t* record) {
  // The + 1 includes the last byte: 606 - 488 + 1 = 119 bytes.
  std::memset(record + domain_tail_mark, 0, domain5_cleared_tail_last - domain_tail_mark + 1);
  put_u32le(record + domain_tail_mark, 2);
}

void set_domain5_level6_value(uint8_t* record) {
  put_f32le(record + domain_level6_value, level6_value);
}

void set_world_settings_level6_value(uint8_t* record) {
  put_f32le(record + world_settings_value_offset, level6_value);
}

void shifted_signature(const uint8_t* signature, uint8_t first, uint8_t* out) {
  // The last signature byte drops out. memmove lets out be the signature itself, so byte 0 is set
  // only after it has been copied up.
  std::memmove(out + 1, signature, domain_signature_size - 1);
  out[0] = first;
}

}  // namespace tavrin
