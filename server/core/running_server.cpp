/*
 * Holds the start values in plain statics without a lock, so set_running_server must finish before
 * other threads read them.
 */
#include "server/core/running_server.h"

namespace tavrin {

static server_settings settings_at_start;
static bool upgraded_at_start = false;

const server_settings& running_server_settings() { return settings_at_start; }
bool server_was_upgraded() { return upgraded_at_start; }

void set_running_server(const server_settings& settings, bool upgraded) {
  settings_at_start = settings;
  upgraded_at_start = upgraded;
}

}  // namespace tavrin
