/*
 * Connects the web service to the server's hooks for the settings byte and for a removed domain's
 * forum, and registers a function that reads the script machine's counts afresh on each call.
 */
#include "app/web_bindings.h"

#include "script/machine/script_tables.h"
#include "web/domain_forum.h"
#include "web/statistics_page.h"
#include "web/web_settings.h"

namespace tavrin {

namespace {

script_figures current_script_figures() {
  script_statistics_counts counts = script_statistics();
  return {counts.images, counts.instances, counts.image_bytes, counts.global_bytes};
}

}  // namespace

void bind_web_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, store_web_settings_byte, set_web_settings_byte);
  TAVRIN_BIND_HOOK(hooks, delete_domain_forum, delete_domain_forum);
  bind_script_machine_figures(current_script_figures);
}

}  // namespace tavrin
