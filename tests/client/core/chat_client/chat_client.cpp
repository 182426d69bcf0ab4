// A chat-edition client-core process for the chat check over the real
// transport: it logs in to the tavrin:// link, shouts its line once a
// second and reports on standard output every line of another avatar that
// reaches its chat intake queue:
//   heard <text>
// It stops five lines after it heard the awaited text (so that the other
// client hears it too), or at the ceiling. Run in the client's folder
// (INVENTORY.DB with keys and a profile).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/chat_intake.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/login_start.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr int32_t shout = 3;

void say(const std::u16string& text) {
  std::vector<uint8_t> job(24 + 2 * text.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  job[16] = 0xFF;
  put_i32le(job.data() + 20, shout);
  for (size_t i = 0; i < text.size(); ++i) put_u16le(job.data() + 24 + 2 * i, uint16_t(text[i]));
  put_server_job(3, job.data(), uint32_t(job.size()));
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool wait_for_world() {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (client_state.load() != IN_WORLD) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int run(const std::string& link, const std::string& own_line, const std::string& awaited) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = role_chat;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  if (!wait_for_world()) return 6;
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  int after_heard = -1;
  while (std::chrono::steady_clock::now() < end && after_heard < 5) {
    say(wide(own_line));
    if (after_heard >= 0) ++after_heard;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      chat_event_record record;
      while (take_chat_event(record) == 0) {
        if (record.line_kind != 0 || record.session == own_session_id.load()) continue;
        std::printf("heard %s\n", narrow(record.text).c_str());
        if (narrow(record.text) == awaited && after_heard < 0) after_heard = 0;
      }
    }
  }
  std::fflush(stdout);
  process_trace().close();
  return after_heard >= 0 ? 0 : 7;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  ::_exit(tavrin::run(argv[1], argv[2], argv[3]));
}
