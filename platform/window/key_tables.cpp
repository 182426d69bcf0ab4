#include "platform/window/key_tables.h"

#include <array>

namespace tavrin {

namespace {

// SDL key codes of keys without a character are their USB usage with bit 30 set.
constexpr int32_t usage_key = 1 << 30;

struct key_pair {
  int32_t from;
  uint8_t to;
};

// Keys that are not letters, digits or named by their character.
constexpr key_pair named_keys[] = {
    {'\r', 0x0D}, {0x1B, 0x1B}, {'\b', 0x08}, {'\t', 0x09}, {' ', 0x20}, {0x7F, 0x2E},
    {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
    {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}, {'<', 0xE2},
    {usage_key | 57, 0x14},  // caps lock
    {usage_key | 70, 0x2C},  // print screen
    {usage_key | 71, 0x91},  // scroll lock
    {usage_key | 72, 0x13},  // pause
    {usage_key | 73, 0x2D},  // insert
    {usage_key | 74, 0x24},  // home
    {usage_key | 75, 0x21},  // page up
    {usage_key | 77, 0x23},  // end
    {usage_key | 78, 0x22},  // page down
    {usage_key | 79, 0x27},  // right
    {usage_key | 80, 0x25},  // left
    {usage_key | 81, 0x28},  // down
    {usage_key | 82, 0x26},  // up
    {usage_key | 83, 0x90},  // num lock
    {usage_key | 84, 0x6F},  // keypad /
    {usage_key | 85, 0x6A},  // keypad *
    {usage_key | 86, 0x6D},  // keypad -
    {usage_key | 87, 0x6B},  // keypad +
    {usage_key | 88, 0x0D},  // keypad enter
    {usage_key | 98, 0x60},  // keypad 0
    {usage_key | 99, 0x6E},  // keypad .
    {usage_key | 101, 0x5D}, // application
    {usage_key | 224, 0x11}, {usage_key | 228, 0x11},  // ctrl
    {usage_key | 225, 0x10}, {usage_key | 229, 0x10},  // shift
    {usage_key | 226, 0x12}, {usage_key | 230, 0x12},  // alt
    {usage_key | 227, 0x5B}, {usage_key | 231, 0x5C},  // system keys
};

// Set-1 codes of USB usages 4 (A) .. 99 (keypad .).
constexpr uint8_t set1_from_usage_4[] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,                    // 1..0
    0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28,  // enter..'
    0x29, 0x33, 0x34, 0x35, 0x3A,                                                  // `..caps
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,        // F1..F12
    0x37, 0x46, 0x45, 0x52, 0x47, 0x49, 0x53, 0x4F, 0x51, 0x4D, 0x4B, 0x50, 0x48,  // prt..up
    0x45, 0x35, 0x37, 0x4A, 0x4E, 0x1C,                                            // num..kp enter
    0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,              // kp 1..kp .
};
static_assert(sizeof set1_from_usage_4 == 99 - 4 + 1);

}  // namespace

uint8_t virtual_key_from_sdl_keycode(int32_t keycode) {
  if (keycode >= 'a' && keycode <= 'z') return uint8_t(keycode - 'a' + 'A');
  if (keycode >= '0' && keycode <= '9') return uint8_t(keycode);
  if (keycode >= (usage_key | 58) && keycode <= (usage_key | 69))  // F1..F12
    return uint8_t(0x70 + (keycode - (usage_key | 58)));
  if (keycode >= (usage_key | 104) && keycode <= (usage_key | 115))  // F13..F24
    return uint8_t(0x7C + (keycode - (usage_key | 104)));
  if (keycode >= (usage_key | 89) && keycode <= (usage_key | 97))  // keypad 1..9
    return uint8_t(0x61 + (keycode - (usage_key | 89)));
  for (const key_pair& pair : named_keys)
    if (pair.from == keycode) return pair.to;
  return 0;
}

uint8_t set1_scan_code_from_usb(uint32_t usage) {
  if (usage >= 4 && usage <= 99) return set1_from_usage_4[usage - 4];
  switch (usage) {
    case 224: case 228: return 0x1D;
    case 225: return 0x2A;
    case 229: return 0x36;
    case 226: case 230: return 0x38;
    case 227: return 0x5B;
    case 231: return 0x5C;
    default: return 0;
  }
}

}  // namespace tavrin
