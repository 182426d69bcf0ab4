/*
 * Returns the default values of tracer_capability without asking a device.
 */
#include "graphics/rt/capability.h"

namespace tavrin {

tracer_capability query_tracer_capability() { return tracer_capability{}; }

}  // namespace tavrin
