// server/world/sea_objects.h: objects watched by the sea pass.
#pragma once
#include <cstdint>

namespace tavrin {

void add_sea_object(uint32_t id);

}  // namespace tavrin
