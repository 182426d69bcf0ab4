#include "server/world/attachment_particles.h"

#include <cstring>

namespace tavrin {

void get_attachment_part_particle(uint32_t, int32_t, uint8_t signature[16]) {
  std::memset(signature, 0, 16);
}

void set_attachment_part_particle(uint32_t, int32_t, const uint8_t*) {}

}  // namespace tavrin
