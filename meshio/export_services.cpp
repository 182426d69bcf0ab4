/*
 * Holds one process-wide set of hooks, built from the defaults at first use, so callers can call a
 * hook without testing it. A later binding replaces the whole set, so hooks from an earlier
 * binding do not carry over.
 */
#include "meshio/export_services.h"

#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/file.h"

namespace tavrin {

namespace {

// Not recursive: a thread inside a default transaction must not begin another one.
std::mutex default_transaction_lock;

export_services with_defaults(export_services s) {
  // The two are replaced as a pair, since a bound begin with the default end would unlock a mutex
  // nobody locked.
  if (!s.begin_transaction || !s.end_transaction) {
    s.begin_transaction = [] { default_transaction_lock.lock(); };
    s.end_transaction = [] { default_transaction_lock.unlock(); };
  }
  if (!s.find_cached) s.find_cached = [](uint8_t, const export_key&) { return std::optional<std::vector<uint8_t>>(); };
  if (!s.send_request) s.send_request = [](const std::vector<uint8_t>&) {};
  if (!s.author) s.author = [] { return std::u16string(); };
  if (!s.client_folder) s.client_folder = [] { return current_folder(); };
  if (!s.show_info_message) s.show_info_message = [](const std::u16string&) {};
  if (!s.notify_dialog) s.notify_dialog = [](int32_t, int32_t) {};
  if (!s.start_thread) s.start_thread = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!s.now_ms) s.now_ms = [] { return monotonic_ms(); };
  if (!s.sleep_ms) s.sleep_ms = [](uint32_t ms) { sleep_ms(ms); };
  return s;
}

export_services& services() {
  static export_services s = with_defaults({});
  return s;
}

}  // namespace

void set_export_services(export_services s) { services() = with_defaults(std::move(s)); }

const export_services& current_export_services() { return services(); }

}  // namespace tavrin
