/*
 * Divides a window's size by one shared divisor and maps window pixels through the resulting
 * ratio, so sizing and picking agree while the divisor stays the same.
 */
#include "graphics/rt/trace_scale.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<uint32_t> divisor{2};

int32_t scaled(int32_t v, uint32_t window, uint32_t traced) {
  if (window == 0) return v;
  // A window 101 wide is traced 50 wide: x = 100 gives 5000 / 101 = 49, and x = -1 gives -((50 +
  // 100) / 101) = -1.
  int64_t s = int64_t(v) * traced;
  // Floor division, so that negative positions stay outside.
  return int32_t(s >= 0 ? s / window : -((-s + window - 1) / window));
}

}  // namespace

trace_size traced_size_of(uint32_t window_width, uint32_t window_height) {
  uint32_t d = divisor.load();
  trace_size s;
  s.width = window_width / d > 0 ? window_width / d : 1;
  s.height = window_height / d > 0 ? window_height / d : 1;
  return s;
}

void window_to_traced(uint32_t window_width, uint32_t window_height, int32_t x, int32_t y, int32_t& tx, int32_t& ty) {
  trace_size s = traced_size_of(window_width, window_height);
  tx = scaled(x, window_width, s.width);
  ty = scaled(y, window_height, s.height);
}

#ifdef TAVRIN_TEST_HOOKS
void set_full_resolution_tracing(bool full) { divisor = full ? 1 : 2; }
#endif

}  // namespace tavrin
