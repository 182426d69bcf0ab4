/*
 * Fills a caller's buffer from the platform's random source, one thread at a time.
 */
#include "foundation/crypto/random.h"

#include "foundation/program_error.h"
#include "platform/sync.h"
#include "platform/system_info.h"

namespace tavrin {

// The lock is built on the first call, so initialisers of other static objects can already use it.
static critical_section& random_source_lock() {
  static critical_section lock;
  return lock;
}

void gen_random(size_t count, void* buffer) {
  section_guard guard(random_source_lock());
  if (random_bytes(buffer, count) < 0) program_error("gen_random: the random source failed");
}

}  // namespace tavrin
