/*
 * Packs a key or character message into one integer; msg_char is tested first, so a character
 * carries no key or modifier bits.
 */
#include "winsys/key_code.h"

#include "platform/window/window_host.h"
#include "winsys/messages.h"

namespace tavrin {

uint32_t key_code_of(uint32_t message, uint64_t wparam, uint8_t modifiers) {
  if (message == msg_char) return uint32_t(wparam & 0xFFFF);
  const bool up = message == msg_key_up || message == msg_sys_key_up;
  const bool down = message == msg_key_down || message == msg_sys_key_down;
  if (!up && !down) return 0;
  // Releasing Shift+A gives 0x80000 + 0x41 + 0x100000 + 0x10000 = 0x190041.
  uint32_t code = key_bit_key + uint32_t(wparam & 0xFF);
  if (up) code += key_bit_up;
  if (modifiers & modifier_shift) code += key_bit_shift;
  if (modifiers & modifier_ctrl) code += key_bit_ctrl;
  if (modifiers & modifier_alt) code += key_bit_alt;
  return code;
}

}  // namespace tavrin
