// graphics/rt/pipeline_cache.h: the G-buffer pass's rasteriser states, one
// per pipeline key (bit 0x100: depth test, 0x200: depth writes), kept most
// recently used first so that the usual key is found at the first place.
// Every state culls back faces (front faces run clockwise on the screen)
// and passes the depth test on GREATER (reversed depth, cleared to 0).
// The cache never shrinks.
//
// Threads: one user at a time (the tracer thread).
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct gbuffer_state {
  uint16_t key = 0;
  bool depth_test = false;
  bool depth_write = false;
  bool cull_back_faces = true;
  bool front_clockwise = true;
};

class pipeline_cache {
 public:
  const gbuffer_state& get(uint16_t key);
  const std::vector<gbuffer_state>& entries() const { return entries_; }

 private:
  std::vector<gbuffer_state> entries_;
};

}  // namespace tavrin
