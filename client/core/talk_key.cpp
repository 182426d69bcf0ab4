/*
 * Keeps the handler in an atomic pointer, loaded once per report so that the null test and the
 * call use the same value.
 */
#include "client/core/talk_key.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<talk_key_handler> bound_handler{nullptr};

}  // namespace

void bind_talk_key_handler(talk_key_handler handler) { bound_handler.store(handler); }

void report_talk_key(int32_t pressed) {
  talk_key_handler handler = bound_handler.load();
  if (handler != nullptr) handler(pressed);
}

}  // namespace tavrin
