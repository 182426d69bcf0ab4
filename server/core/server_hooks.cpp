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
  return nullptr;
}

void require_every_hook_bound(const server_hooks& hooks) {
  const char* name = first_unbound_hook(hooks);
  if (!name) return;
  std::string text = std::string("a server hook has no binding: ") + name;
  program_error(text.c_str());
}

}  // namespace tavrin
