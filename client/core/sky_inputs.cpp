/*
 * Copies the sky hooks into one file-level table, which the getter exposes by reference and the
 * frame step calls through.
 */
#include "client/core/sky_inputs.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {
client_sky_hooks hooks;
}

void set_client_sky_hooks(const client_sky_hooks& given) { hooks = given; }
const client_sky_hooks& client_sky() { return hooks; }

void run_update_sky() {
  if (hooks.update_sky) return hooks.update_sky();
  frame_step("update_sky");
}

}  // namespace tavrin
