/*
 * Brings the web side up in a fixed order: start_web_server fills the shared configuration, clears
 * leftover files, has the stored texts filtered, lowers the stop flag and then hands
 * http_server_start to a detached thread. That thread stays inside tcp_server_loop, and a nonzero
 * result goes to report_listener_failure. The atomic web_stop links the threads: the loop gets its
 * address and stop_web_server raises it.
 */
#include "web/http_server_start.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "tcpip/tcp_blocks.h"
#include "web/get_page_dispatch.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"
#include "web/stored_text_refilter.h"
#include "web/tcp_server.h"
#include "web/web_connection.h"
#include "web/web_settings.h"

namespace tavrin {

namespace {

constexpr uint16_t default_server_port_value = 13000;
constexpr uint16_t standard_web_port = 80;

std::atomic<uint8_t> web_stop{0};

bool stale_name(const std::string& name) {
  // The size check comes first because name.size() - n is unsigned and would wrap for a name
  // shorter than the tail.
  auto ends = [&](const char* tail) {
    size_t n = std::char_traits<char>::length(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  return ends(".post.temp") || (name.rfind("ihandler", 0) == 0 && ends(".tmp")) ||
         (name.rfind("tf", 0) == 0 && ends(".tmp"));
}

void fill_server_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = serve_get_page;
  config.post_action_hook = serve_post_action;
  config.reply_header_hook = add_reply_headers;
}

uint8_t trace_flag() { return web_settings_byte(); }

void report_listener_failure(uint16_t port, int rc) {
  std::string reason =
      rc == -20003 ? std::string("address already in use") : system_error_text(-rc);
  write_trace("error: web server cannot listen on port %u: %s\n", uint32_t(port), reason);
  std::printf("web server cannot listen on port %u: %s\n", unsigned(port), reason.c_str());
  std::fflush(stdout);
}

}  // namespace

uint16_t web_port_for(uint16_t server_port, int32_t web_port_setting) {
  if (web_port_setting >= 0) return uint16_t(web_port_setting);
  // With no setting (-1), server port 13000 gives 80 and 14000 gives 14000; a setting of 8080 wins
  // over both.
  return server_port == default_server_port_value ? standard_web_port : server_port;
}

void remove_stale_web_files(const char* folder) {
  std::error_code error;
  // With the error code overload, a folder that cannot be opened yields an end iterator, so the
  // loop body does not run and nothing is thrown.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (stale_name(name)) file_delete(entry.path().string());
  }
}

void http_server_start(uint16_t port) {
  tcp_server_loop_options options;
  options.port = port;
  options.procedure = web_connection_proc;
  options.slots = web_handler_slots;
  options.mode = 2;
  // The loop keeps this pointer on a detached thread, so the flag must have static storage.
  options.stop = &web_stop;
  options.trace = trace_flag;
  int rc = tcp_server_loop(options);
  if (rc != 0) report_listener_failure(port, rc);
}

void start_web_server(uint16_t port) {
  if (port == 0) return;
  // The hooks must be in place before the thread starts, since connections may arrive as soon as
  // it listens.
  fill_server_config(web_server_config());
  remove_stale_web_files(".");
  filter_stored_texts_once();
  // Lowers a flag left up by an earlier stop_web_server; after the thread start this could erase a
  // new stop request.
  web_stop.store(0);
  try {
    std::thread(http_server_start, port).detach();
  } catch (const std::system_error&) {
    program_error("cannot start the web server thread");
  }
}

void stop_web_server() { web_stop.store(1); }

}  // namespace tavrin
