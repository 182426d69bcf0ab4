/*
 * Keeps one byte in a relaxed atomic: reads are never torn, but they order no other data.
 */
#include "web/web_settings.h"

#include <atomic>

namespace tavrin {

namespace {
std::atomic<uint8_t> settings_byte{0};
}  // namespace

uint8_t web_settings_byte() { return settings_byte.load(std::memory_order_relaxed); }

void set_web_settings_byte(uint8_t value) {
  settings_byte.store(value, std::memory_order_relaxed);
}

}  // namespace tavrin
