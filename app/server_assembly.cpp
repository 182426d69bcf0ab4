/*
 * Builds the server's dispatch table and hook set by letting each subsystem add its part. Rows
 * come first and are checked for completeness, then hooks are bound and checked the same way. The
 * overload without arguments does this for the process's own table and hooks.
 */
#include "app/server_assembly.h"

#include "app/not_served_yet.h"
#include "app/session_end_steps.h"
#include "app/web_bindings.h"
#include "chat/text/chat_text.h"
#include "script/machine/emoticon_resolver.h"
#include "script/machine/machine_bindings.h"
#include "server/core/core_bindings.h"
#include "server/services/services_bindings.h"
#include "server/voice/voice_bindings.h"
#include "server/world/world_bindings.h"

namespace tavrin {

namespace {

// resolve_icons: emoticon codes become icons as in chat texts, links left
// as they are.
std::u16string resolve_emoticon_codes(std::u16string_view text) { return encode_chat_text(text, chat_links::off); }

}  // namespace

void assemble_server(dispatch_table& table, server_hooks& hooks) {
  bind_core_rows(table);
  bind_services_rows(table);
  bind_world_rows(table);
  bind_voice_rows(table);
  bind_script_machine_rows(table);
  bind_not_served_rows(table);
  // Must follow the last bind call for rows, since a row bound later would be reported as missing
  // here.
  table.require_every_row_bound();
  bind_core_hooks(hooks);
  bind_services_hooks(hooks);
  bind_world_hooks(hooks);
  bind_voice_hooks(hooks);
  bind_script_machine_hooks(hooks);
  // The resolver is held by the script machine itself, not in `hooks`, so the check below does not
  // cover it.
  script::set_emoticon_resolver(resolve_emoticon_codes);
  bind_web_hooks(hooks);
  bind_session_end_steps(hooks);
  // Stays last for the same reason as the row check: the web and session end hooks have to be in
  // place by now.
  require_every_hook_bound(hooks);
}

void assemble_server() { assemble_server(server_dispatch_table(), core_hooks()); }

}  // namespace tavrin
