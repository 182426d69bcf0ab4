#include "server/world/object_destruction.h"

namespace tavrin {

// Placeholder until the destruction steps are written.
void delete_object(const uint8_t*, bool) {}

}  // namespace tavrin
