// graphics/rt/trace_scale.h: the size the tracer traces at for a window:
// half its width and height (at least 1 x 1), since tracing on the CPU is
// interactive only at a reduced size; the picture is scaled up to the
// window when shown. Window pixels map to traced pixels through the same
// ratio (picking reads the traced object-id image).
//
// Test builds can trace at the window's own size.
//
// Threads: any.
#pragma once
#include <cstdint>

namespace tavrin {

struct trace_size {
  uint32_t width = 1, height = 1;
};

trace_size traced_size_of(uint32_t window_width, uint32_t window_height);

// A window pixel to the traced pixel that covers it.
void window_to_traced(uint32_t window_width, uint32_t window_height, int32_t x, int32_t y, int32_t& tx, int32_t& ty);

#ifdef TAVRIN_TEST_HOOKS
void set_full_resolution_tracing(bool full);
#endif

}  // namespace tavrin
