/*
 * Puts the key code computation behind window_event.h; key_code_of does the work from the same
 * arguments.
 */
#include "client/core/window_event.h"

#include "platform/window/window_host.h"
#include "winsys/key_code.h"
#include "winsys/messages.h"

namespace tavrin {

uint32_t make_key_code(uint32_t message, uint64_t wparam, uint8_t modifiers) {
  return key_code_of(message, wparam, modifiers);
}

}  // namespace tavrin
