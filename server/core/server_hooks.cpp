/*
 * Keeps the one hook table in a function-local static, built at its first use whatever the order
 * of static initialisation, and checks bindings by expanding the hook list into one null test per
 * pointer. The two session-end lists stand outside that macro and are tested by hand.
 */
#include "server/core/server_hooks.h"

#include <string>

namespace tavrin {

server_hooks& core_hooks() {
  static server_hooks hooks;
  return hooks;
}

const char* first_unbound_hook(const server_hooks& hooks) {
#define TAVRIN_CHECK_HOOK(result, name, parameters) \
  if (!hooks.name) return #name;
  TAVRIN_SERVER_HOOKS(TAVRIN_CHECK_HOOK)
#undef TAVRIN_CHECK_HOOK
  if (hooks.on_session_dropped.empty()) return "on_session_dropped";
  if (hooks.on_session_released.empty()) return "on_session_released";
  return nullptr;
}

void require_every_hook_bound(const server_hooks& hooks) {
  const char* name = first_unbound_hook(hooks);
  if (!name) return;
  std::string text = std::string("a server hook has no binding: ") + name;
  program_error(text.c_str());
}

void bind_hook(session_end_steps& slot, session_end_steps steps, const char* name) {
  if (!slot.empty()) program_error(name);
  if (steps.empty()) program_error("a list of session-end steps is empty");
  for (const session_end_step& step : steps) {
    if (!step.run || !step.name) program_error("a session-end step has no function");
    if (step.channel > 7) program_error("a session-end step names a channel above 7");
  }
  // Only the span is stored, so the array behind it must outlive every use of the hooks.
  slot = steps;
}

}  // namespace tavrin
