// platform/wake_word.h: sleeping on a 32-bit word until another thread
// changes it and says so (a futex).
//   wait_on_word  sleeps while the word holds `expected`, at most timeout_ms
//                 (wait_forever: no limit); returns at once when the word
//                 already differs; may also return early (spuriously)
//   wake_word     wakes up to `count` threads sleeping on the word
// The word is compared and the sleeper queued in one step, so a change made
// before wake_word is never missed. Any thread; words of one process only.
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

void wait_on_word(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeout_ms);
void wake_word(std::atomic<uint32_t>& word, int count);

}  // namespace tavrin
