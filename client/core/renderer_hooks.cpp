/*
 * Stores a copy of the renderer's hook table and returns it by reference.
 */
#include "client/core/renderer_hooks.h"

namespace tavrin {

namespace {
client_renderer_hooks hooks;
}  // namespace

void set_client_renderer_hooks(const client_renderer_hooks& given) { hooks = given; }
const client_renderer_hooks& client_renderer() { return hooks; }

}  // namespace tavrin
