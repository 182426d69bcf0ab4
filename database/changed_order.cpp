#include "database/changed_order.h"

#include <algorithm>
#include <functional>

namespace tavrin {

namespace {

bool comes_before(const changed_key& a, const changed_key& b) {
  return a.block_number != b.block_number ? a.block_number < b.block_number
                                          : std::less<const block_buffer*>()(a.buffer, b.buffer);
}

}  // namespace

void order_changed_keys(changed_key* keys, size_t count, changed_key* side, block_buffer** out) {
  // The ascending run stays at the front of keys; the others go aside. A
  // pair above the ones that follow it (a block far from the run) leaves
  // the run for them instead of holding them all back.
  size_t run = 0, others = 0;
  for (size_t i = 0; i < count; ++i) {
    if (run > 0 && comes_before(keys[i], keys[run - 1])) {
      if (run == 1 || comes_before(keys[i], keys[run - 2])) {
        side[others++] = keys[i];
        continue;
      }
      side[others++] = keys[--run];
    }
    keys[run++] = keys[i];
  }
  std::sort(side, side + others, comes_before);
  size_t a = 0, b = 0, at = 0;
  while (a < run && b < others) out[at++] = comes_before(side[b], keys[a]) ? side[b++].buffer : keys[a++].buffer;
  while (a < run) out[at++] = keys[a++].buffer;
  while (b < others) out[at++] = side[b++].buffer;
}

}  // namespace tavrin
