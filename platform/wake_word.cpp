/*
 * Wraps the two futex system calls in their process-private form; callers must recheck the word
 * after every wait, since the result is not reported.
 */
#include "platform/wake_word.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sync.h"

namespace tavrin {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex needs a plain 32-bit word");

// The cast relies on the size and lock-free checks asserted above.
static uint32_t* address_of(std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(&word);
}

void wait_on_word(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeout_ms) {
  timespec limit{};
  // A null time-out makes the kernel wait without limit.
  timespec* relative = nullptr;
  if (timeout_ms != wait_forever) {
    // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one second as the kernel
    // requires.
    limit.tv_sec = time_t(timeout_ms / 1000);
    limit.tv_nsec = long(timeout_ms % 1000) * 1000000L;
    relative = &limit;
  }
  // EINTR, EAGAIN (the word differs) and ETIMEDOUT all mean: look again.
  ::syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

void wake_word(std::atomic<uint32_t>& word, int count) {
  ::syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace tavrin
