#include "app/web_bindings.h"

#include "web/domain_forum.h"
#include "web/web_settings.h"

namespace tavrin {

void bind_web_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, store_web_settings_byte, set_web_settings_byte);
  TAVRIN_BIND_HOOK(hooks, delete_domain_forum, delete_domain_forum);
}

}  // namespace tavrin
