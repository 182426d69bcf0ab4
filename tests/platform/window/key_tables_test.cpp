/*
 * Table-driven checks of two key lookups: SDL key codes to one-byte virtual keys, and USB usage
 * numbers to set 1 scan codes. Both tables end with inputs that have no entry and must give 0.
 */
#include "platform/window/key_tables.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The rows OR this bit with a USB usage, so usage_key | 58 stands for F1 and must give 0x70.
constexpr int32_t usage_key = 1 << 30;  // SDL's key codes of keys without a character

TEST(KeyTables, SdlKeyCodesGiveTheClientsVirtualKeys) {
  const std::pair<int32_t, uint8_t> rows[] = {
      {'a', 0x41}, {'z', 0x5A}, {'0', 0x30}, {'\r', 0x0D}, {'\b', 0x08}, {'\t', 0x09}, {0x1B, 0x1B},
      {' ', 0x20}, {0x7F, 0x2E}, {usage_key | 58, 0x70}, {usage_key | 69, 0x7B}, {usage_key | 104, 0x7C},
      {usage_key | 115, 0x87}, {usage_key | 80, 0x25}, {usage_key | 82, 0x26}, {usage_key | 225, 0x10},
      {usage_key | 224, 0x11}, {usage_key | 226, 0x12}, {usage_key | 89, 0x61}, {usage_key | 98, 0x60},
      {'-', 0xBD}, {'\'', 0xDE}, {usage_key | 999, 0},
  };
  for (auto [sdl, expected] : rows) EXPECT_EQ(virtual_key_from_sdl_keycode(sdl), expected) << sdl;
}

TEST(KeyTables, UsbUsagesGiveSetOneScanCodes) {
  // Left and right shift (225, 229) keep separate scan codes here.
  const std::pair<uint32_t, uint8_t> rows[] = {
      {4, 0x1E}, {29, 0x2C}, {30, 0x02}, {39, 0x0B}, {40, 0x1C}, {41, 0x01}, {44, 0x39},
      {58, 0x3B}, {69, 0x58}, {82, 0x48}, {99, 0x53}, {225, 0x2A}, {229, 0x36}, {3, 0}, {200, 0},
  };
  for (auto [usage, expected] : rows) EXPECT_EQ(set1_scan_code_from_usb(usage), expected) << usage;
}

}  // namespace
}  // namespace tavrin
