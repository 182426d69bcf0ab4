#include "inventory/inventory_stand_ins.h"

namespace tavrin {

int32_t decode_animated_picture(std::vector<texture_frame>&, uint32_t, const uint8_t*, size_t) { return 1; }

}  // namespace tavrin
