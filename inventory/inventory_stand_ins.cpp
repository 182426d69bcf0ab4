/*
 * Leaves frames and record untouched and the error text empty, so import_file always tries the
 * picture path.
 */
#include "inventory/inventory_stand_ins.h"

namespace tavrin {

int32_t decode_animated_picture(std::vector<texture_frame>&, uint32_t, const uint8_t*, size_t) { return 1; }

int32_t read_bvh_file(std::u16string_view, const uint8_t*, animation_record&, char error[64]) {
  error[0] = 0;
  return -1;
}

}  // namespace tavrin
