/*
 * Sets two glibc malloc limits once per process; setting them also stops malloc from adjusting its
 * mmap threshold by itself.
 */
#include "platform/heap_settings.h"

#include <malloc.h>

#include <mutex>

namespace tavrin {

namespace {

constexpr int heap_block_limit = 32 << 20;
constexpr int heap_keep_limit = 64 << 20;

}  // namespace

void keep_large_blocks_on_heap() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, heap_block_limit);
    ::mallopt(M_TRIM_THRESHOLD, heap_keep_limit);
  });
}

}  // namespace tavrin
