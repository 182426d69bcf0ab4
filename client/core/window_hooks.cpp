#include "client/core/window_hooks.h"

namespace tavrin {

namespace {
client_window_hooks hooks;
}  // namespace

void set_client_window_hooks(const client_window_hooks& given) { hooks = given; }
const client_window_hooks& client_windows() { return hooks; }

}  // namespace tavrin
