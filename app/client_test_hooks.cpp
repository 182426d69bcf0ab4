/*
 * Turns two environment variables into hooks on the chat: a fixed time of day for its stamps, and
 * an observer that keeps the latest chat text for the script thread and can also write it to a
 * file. Outside test builds only an empty bind_client_test_hooks remains here.
 */
#include "app/client_test_hooks.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "app/client_test_hooks_input.h"
#include "chat/chat_dump.h"
#include "chat/conversation_window.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS

namespace {

bool two_digits(std::string_view text, int32_t& value) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  value = (text[0] - '0') * 10 + (text[1] - '0');
  return true;
}

void bind_local_time() {
  std::string text = environment_value("TAVRIN_TEST_LOCAL_TIME");
  if (text.empty()) return;
  int32_t hour = 0, minute = 0;
  if (!parse_test_local_time(text, hour, minute)) {
    write_trace("warning: TAVRIN_TEST_LOCAL_TIME \"%s\" is not HH:MM\n", text.c_str());
    return;
  }
  // Only the hour and minute are frozen; the tick count is read anew at each call and keeps
  // running.
  set_conversation_clock([hour, minute] { return chat_clock{hour, minute, tick_count_ms()}; });
}

std::mutex chat_text_mutex;
std::string chat_text;  // guarded by chat_text_mutex

// The stored lines are kept for the input script's waits, and written to
// the dump file when one is named.
void bind_chat_dump() {
  std::string path = environment_value("TAVRIN_TEST_CHAT_DUMP");
  // The path is captured by copy because the observer outlives this function. Formatting and file
  // output happen before the lock, so a waiting script is held up only for the move.
  set_conversation_lines_observer([path](const chat_store& store) {
    std::string text = chat_lines_as_text(store);
    if (!path.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::lock_guard lock(chat_text_mutex);
    chat_text = std::move(text);
  });
}

}  // namespace

bool parse_test_local_time(std::string_view text, int32_t& hour, int32_t& minute) {
  if (text.size() != 5 || text[2] != ':') return false;
  int32_t h = 0, m = 0;
  // The outputs are written only on success: "23:59" passes, while "24:00" fails on its range and
  // "9:05" on its length.
  if (!two_digits(text.substr(0, 2), h) || !two_digits(text.substr(3, 2), m) || h > 23 || m > 59) return false;
  hour = h;
  minute = m;
  return true;
}

std::string test_chat_text() {
  std::lock_guard lock(chat_text_mutex);
  return chat_text;
}

void bind_client_test_hooks() {
  bind_local_time();
  bind_chat_dump();
}

#else

void bind_client_test_hooks() {}

#endif

}  // namespace tavrin
