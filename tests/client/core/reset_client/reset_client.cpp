// A client-core process for the module reset over the real transport: it
// logs in with the role given (full or chat) to a first server, stays in its
// world for a while, leaves it, runs the module reset that the state machine
// runs between two connections, and logs in to a second server. At each
// stage it prints what the modules hold of a world, one block per stage:
//   stage <fresh|first|reset|second>
//   <name> <value>            one line per module value
// "fresh" is taken after the reset of a first start, before any login.
// Run in the client's folder (INVENTORY.DB with keys and a profile).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/cache_database.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/container_download_queue.h"
#include "client/core/container_uploads.h"
#include "client/core/domain_table.h"
#include "client/core/event_cache.h"
#include "client/core/login_start.h"
#include "client/core/module_reset.h"
#include "client/core/own_position.h"
#include "client/core/picture_drops.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

void line(const char* name, long long value) { std::printf("%s %lld\n", name, value); }

// What the modules hold of a world; first_session is the own session of the
// first login (-1 before it).
void print_stage(const char* stage, int32_t first_session) {
  std::printf("stage %s\n", stage);
  own_position_record place = copy_own_position().target;
  line("place_x", (long long)place.x);
  line("place_z", (long long)place.z);
  line("first_avatar_info", first_session >= 0 && find_avatar_info_record(uint16_t(first_session)) ? 1 : 0);
  line("areas", area_entry_count());
  line("area_short_infos", area_short_info_count());
  line("area_loading_active", area_loading().active);
  line("area_loading_radius", area_loading().radius);
  line("area_loading_busy", area_loading().busy);
  line("world_loading", is_world_loading() ? 1 : 0);
  line("domains", domain_count());
  std::array<uint8_t, 9> domain = current_domain();
  long long domain_bytes = 0;
  for (uint8_t b : domain) domain_bytes += b;
  line("current_domain", domain_bytes);
  line("held_events", held_event_count());
  for (uint32_t map = 0; map < 3; ++map) line("downloads_pending", download_queue().pending_count(map));
  line("rezz_uploads", rezz_queue_length());
  line("item_uploads", item_queue_length());
  line("attach_uploads", attach_queue_length());
  for (uint32_t i = 0; i < drop_slot_count; ++i) line("drop_slot", copy_drop_slot(i).serial);
  for (uint32_t i = 0; i < chat_picture_slot_count; ++i) line("chat_picture_slot", copy_chat_picture_slot(i).counter);
  std::fflush(stdout);
}

template <typename condition>
bool wait_until(condition done) {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Logs in to the link and runs frames in the world (there is no renderer).
bool enter_world(const std::string& link, bool full) {
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return false;
  if (!wait_until([] { return client_state.load() == IN_WORLD; })) return false;
  client_state = WORLD_RUNNING;  // what the first frame does
  uint32_t frames = 0;
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  // The full client stays until areas arrived, the chat edition 300 frames.
  while (std::chrono::steady_clock::now() < end) {
    ++world_frame;
    ++frames;
    if (!full && frames > 300) break;
    if (full && frames % 64 == 0 && area_entry_count() > 0 && !is_loading_radius_growing()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The client leaves for another place: its goodbye, the connection closed,
// then what the state machine does until the connect window.
bool leave_world() {
  send_client_disconnects_now(1);
  if (!wait_until([] { return client_state.load() == DISCONNECTED; })) return false;
  if (!move_client_state(DISCONNECTED, SERVER_DISCONNECTED)) return false;
  if (!move_client_state(SERVER_DISCONNECTED, STATE_RESET_DIRECTX_LAYERS)) return false;
  reset_client_modules();
  return move_client_state(STATE_RESET_DIRECTX_LAYERS, OPEN_CONNECT_WINDOW);
}

int run(bool full, const std::string& first_link, const std::string& second_link) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = full ? role_full_client : role_chat;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  if (start_client_network_and_threads() != 0) return 4;
  set_client_state(STATE_RESET_DIRECTX_LAYERS);
  reset_client_modules();
  print_stage("fresh", -1);
  if (!enter_world(first_link, full)) return 5;
  int32_t first_session = own_session_id.load();
  print_stage("first", first_session);
  if (!leave_world()) return 6;
  print_stage("reset", first_session);
  // As a user would at the connect window, the second login waits until the
  // transport has let go of the first connection (a login at once, on the
  // connection number just freed, goes unanswered).
  if (!wait_until([] { return client_io().used_connection_count() == 0; })) return 8;
  if (!enter_world(second_link, full)) return 7;
  print_stage("second", first_session);
  process_trace().close();
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  ::_exit(tavrin::run(std::strcmp(argv[1], "full") == 0, argv[2], argv[3]));
}
