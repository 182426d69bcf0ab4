/*
 * Moves domain records between fixed byte layouts by clearing the target and copying ranges, and
 * patches single fields of stored records in place.
 */
#include "server/core/domain_layout_conversion.h"

#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {
namespace {

// Both ends are inclusive, so 358 to 373 copies 16 bytes. Source and destination must not overlap,
// as memcpy is used.
void copy_range(const uint8_t* source, size_t first, size_t last, uint8_t* destination,
                size_t to) {
  std::memcpy(destination + to, source + first, last - first + 1);
}

}  // namespace

void convert_domain2_record(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, domain3_record_size);
  copy_range(source, 0, 357, destination, 0);
  copy_range(source, 358, 373, destination, domain3_signature_offset);
}

void convert_domain3_record(const uint8_t* source, uint8_t* destination) {
  std::memset(destination, 0, domain5_record_size);
  copy_range(source, 0, 351, destination, 0);
  // Source bytes 362 to 371 are in none of these ranges and are not carried over.
  copy_range(source, 372, 395, destination, 352);
  copy_range(source, 472, 487, destination, 376);
  copy_range(source, 352, 361, destination, 392);
  copy_range(source, 396, 471, destination, 456);
}

void clear_domain5_tail(uint8_t* record) {
  std::memset(record + domain5_tail_mark_offset, 0, 606 - domain5_tail_mark_offset + 1);
  put_u32le(record + domain5_tail_mark_offset, 2);
}

void set_domain5_level6_value(uint8_t* record) {
  put_f32le(record + domain5_level6_value_offset, level6_value);
}

void set_world_settings_level6_value(uint8_t* record) {
  put_f32le(record + world_settings_value_offset, level6_value);
}

void shifted_signature(const uint8_t* signature, uint8_t first, uint8_t* out) {
  // memmove allows out to be the signature itself, and byte 0 is written last because its old
  // value must first move to byte 1. The old byte 15 is lost.
  std::memmove(out + 1, signature, domain_signature_size - 1);
  out[0] = first;
}

}  // namespace tavrin
