/*
 * Answers object lookups with not found and zeroed outputs.
 */
#include "scene/scene_stand_ins.h"

namespace tavrin {

int32_t find_object_in_view(uint32_t, uint16_t& area, uint16_t& object_number) {
  area = 0;
  object_number = 0;
  return -1;
}

}  // namespace tavrin
