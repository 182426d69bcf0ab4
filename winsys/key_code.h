// winsys/key_code.h: the 32-bit key code of a key or character message,
// shared by the main window and the dialogs. A character is its UTF-16
// unit; a key is key_bit_key + its virtual key, with the bits of a release
// and of the modifiers held.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t key_bit_shift = 0x10000;
constexpr uint32_t key_bit_ctrl = 0x20000;
constexpr uint32_t key_bit_alt = 0x40000;
constexpr uint32_t key_bit_key = 0x80000;
constexpr uint32_t key_bit_up = 0x100000;
// The code without its release and modifier bits.
constexpr uint32_t key_code_base(uint32_t key_code) { return key_code & 0x8FFFF; }

// 0 for a message that is neither a key nor a character; `modifiers` are
// the modifier_bits held at that moment.
uint32_t key_code_of(uint32_t message, uint64_t wparam, uint8_t modifiers);

}  // namespace tavrin
