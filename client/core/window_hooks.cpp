/*
 * Keeps one table of hooks for the whole program. The two message functions read it at each call,
 * so they follow whichever table was set last.
 */
#include "client/core/window_hooks.h"

#include <string>

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {
client_window_hooks hooks;
}  // namespace

// Replaces the whole table: a hook left null in `given` clears the earlier one.
void set_client_window_hooks(const client_window_hooks& given) { hooks = given; }
const client_window_hooks& client_windows() { return hooks; }

void show_client_message(std::u16string_view title, std::u16string_view text) {
  if (hooks.message_window) return hooks.message_window(title, text);
  note_stand_in_call("show_client_message");
}

void show_object_error_message(uint32_t code) {
  if (hooks.object_error) return hooks.object_error(code);
  note_stand_in_call("show_object_error_message(" + std::to_string(code) + ")");
}

}  // namespace tavrin
