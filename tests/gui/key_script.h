// tests/gui/key_script.h: typing on the null host from a short script.
// Plain characters are typed as the user types them (key down, the
// character, key up); "{Name}" presses a key, with "S-", "C-" or "CS-" in
// front for Shift, Ctrl or both: "ab{S-Home}{C-z}{Down}".
#pragma once
#include <cctype>
#include <string>

#include "tests/gui/dialog_harness.h"

namespace tavrin {

inline uint8_t key_script_vk(const std::string& name) {
  static const struct {
    const char* name;
    uint8_t vk;
  } keys[] = {{"Backspace", 0x08}, {"Tab", 0x09},    {"Enter", 0x0D},  {"PgUp", 0x21},  {"PgDn", 0x22},
              {"End", 0x23},       {"Home", 0x24},   {"Left", 0x25},   {"Up", 0x26},    {"Right", 0x27},
              {"Down", 0x28},      {"Insert", 0x2D}, {"Delete", 0x2E}};
  for (const auto& k : keys)
    if (name == k.name) return k.vk;
  if (name.size() == 1) return uint8_t(std::toupper(uint8_t(name[0])));
  ADD_FAILURE() << "unknown key " << name;
  return 0;
}

inline void type_script(user_input& hands, const std::string& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      const char ch = script[i];
      const bool has_key = std::isalnum(uint8_t(ch)) || ch == ' ';
      const uint8_t vk = uint8_t(std::toupper(uint8_t(ch)));
      if (has_key) hands.key(vk, true);
      hands.text(std::string(1, ch));
      if (has_key) hands.key(vk, false);
      continue;
    }
    const size_t end = script.find('}', i);
    std::string name = script.substr(i + 1, end - i - 1);
    i = end;
    uint8_t modifiers = 0;
    if (name.rfind("CS-", 0) == 0) {
      modifiers = modifier_ctrl | modifier_shift;
      name = name.substr(3);
    } else if (name.rfind("S-", 0) == 0) {
      modifiers = modifier_shift;
      name = name.substr(2);
    } else if (name.rfind("C-", 0) == 0) {
      modifiers = modifier_ctrl;
      name = name.substr(2);
    }
    const uint8_t vk = key_script_vk(name);
    hands.key(vk, true, modifiers);
    hands.key(vk, false, modifiers);
  }
}

}  // namespace tavrin
