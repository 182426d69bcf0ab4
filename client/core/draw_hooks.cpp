/*
 * Stores one copy of the draw hooks and hands it out by reference.
 */
#include "client/core/draw_hooks.h"

namespace tavrin {

namespace {

client_draw_hooks hooks;

}  // namespace

void set_client_draw_hooks(const client_draw_hooks& h) { hooks = h; }
const client_draw_hooks& client_draw() { return hooks; }

}  // namespace tavrin
