// platform/window/key_tables.h: the client's key numbers from the SDL2
// backend's key identities.
//   virtual_key_from_sdl_keycode  SDL key code (layout-dependent symbol) to
//                                 the client's virtual key, 0 when unknown
//   set1_scan_code_from_usb       USB HID usage (SDL scan code) to the PC
//                                 set-1 scan code, 0 when unknown
#pragma once
#include <cstdint>

namespace tavrin {

uint8_t virtual_key_from_sdl_keycode(int32_t keycode);
uint8_t set1_scan_code_from_usb(uint32_t usage);

}  // namespace tavrin
