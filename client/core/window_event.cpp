#include "client/core/window_event.h"

#include "platform/window/window_host.h"
#include "winsys/messages.h"

namespace tavrin {

uint32_t make_key_code(uint32_t message, uint64_t wparam, uint8_t modifiers) {
  if (message == msg_char) return uint32_t(wparam & 0xFFFF);
  bool up = message == msg_key_up || message == msg_sys_key_up;
  bool down = message == msg_key_down || message == msg_sys_key_down;
  if (!up && !down) return 0;
  uint32_t code = key_code_key + uint32_t(wparam & 0xFF);
  if (up) code += key_code_up;
  if (modifiers & modifier_shift) code += key_code_shift;
  if (modifiers & modifier_ctrl) code += key_code_ctrl;
  if (modifiers & modifier_alt) code += key_code_alt;
  return code;
}

}  // namespace tavrin
