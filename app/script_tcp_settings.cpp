/*
 * Reads the list of addresses that scripts may reach and installs it as the TCP address policy.
 */
#include "app/script_tcp_settings.h"

#include <string>

#include "foundation/settings.h"
#include "foundation/trace.h"
#include "script/machine/tcp_slots.h"

namespace tavrin {

void install_script_tcp_settings(str_desc settings_file) {
  const std::string text = read_ini_text(settings_file, "settings", "script_tcp_allow", "", 4096).value;
  tcp_address_policy policy;
  if (!parse_tcp_allow_list(text, policy.allowed))
    write_trace("error: [settings] script_tcp_allow: a bad entry and those after it are left out\n");
  // Runs after a bad entry too, so the good entries before it still take effect.
  set_tcp_address_policy(policy);
}

}  // namespace tavrin
