/*
 * Starts the server process: it settles the working folder, reads the settings, opens the trace if
 * asked and then sleeps in one-minute steps without returning.
 */
#include <string>

#include "foundation/entry.h"
#include "foundation/server_settings.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {

// Relative file names from here on are next to the executable.
static void enter_executable_folder() { set_current_folder(folder_of(invocation_path())); }

static void open_server_trace(const server_settings& settings) {
  if (!settings.trace) return;
  open_trace(server_trace_file, trace_size_limit, true, true, true);
  write_trace(std::string(83, '=') + "\n");
  write_trace("tavrin_server version %u.%u\n", server_version_major, server_version_minor);
  write_trace("info: listening on udp %u\n", uint32_t(settings.port));
}

void server_main() {
  // This has to come first, since the settings file, the trace and the crash report folder are all
  // named by relative paths.
  enter_executable_folder();
  server_settings settings = read_server_settings();
  open_server_trace(settings);
  if (settings.store_crash_reports) folder_create("CRASH-REPORTS");
  for (;;) sleep_ms(60000);
}

}  // namespace tavrin
