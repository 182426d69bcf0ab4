// graphics/rt/capability.h: what the tracer offers, asked before it starts.
// It runs on every machine (it needs no special device) and always reaches
// buffers and textures directly by their descriptor numbers.
#pragma once
#include <cstdint>

namespace tavrin {

struct tracer_capability {
  bool available = true;
  uint8_t dynamic_resources = 1;  // descriptor numbers index the resources directly
};

tracer_capability query_tracer_capability();

}  // namespace tavrin
