#include "web/login_codes.h"

#include <array>
#include <cstring>
#include <mutex>

#include "web/web_clock.h"

namespace tavrin {

namespace {

struct login_code_entry {
  bool in_use = false;
  uint32_t expiry = 0;  // tick of issue + 180 s
  char code[login_code_length] = {};
  uint8_t signature[16] = {};
};

std::mutex table_lock;
std::array<login_code_entry, login_code_slots> table;

bool expired(const login_code_entry& entry, uint32_t now) {
  return entry.expiry - now > login_code_lifetime_ms;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Compares all six characters, whatever differs first.
bool same_code(const char* stored, str_desc code) {
  uint32_t difference = code.size() == login_code_length ? 0 : 1;
  for (uint32_t i = 0; i < login_code_length; ++i) {
    char given = i < code.size() ? code[i] : 0;
    difference |= uint8_t(fold(stored[i]) ^ fold(given));
  }
  return difference == 0;
}

}  // namespace

bool issue_login_code(str_desc code, const uint8_t signature[16]) {
  if (code.size() != login_code_length) return false;
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t now = web_tick_ms();
  for (login_code_entry& entry : table) {
    if (entry.in_use && !expired(entry, now)) continue;
    entry.in_use = true;
    entry.expiry = now + login_code_lifetime_ms;
    std::memcpy(entry.code, code.data(), login_code_length);
    std::memcpy(entry.signature, signature, 16);
    return true;
  }
  return false;
}

bool redeem_login_code(str_desc code, uint8_t signature[16]) {
  std::memset(signature, 0, 16);
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t now = web_tick_ms();
  bool redeemed = false;
  for (login_code_entry& entry : table) {
    if (entry.in_use && expired(entry, now)) entry.in_use = false;
    bool match = entry.in_use && same_code(entry.code, code);
    if (match && !redeemed) {
      entry.in_use = false;
      std::memcpy(signature, entry.signature, 16);
      redeemed = true;
    }
  }
  return redeemed;
}

void clear_login_codes() {
  std::lock_guard<std::mutex> guard(table_lock);
  table.fill(login_code_entry{});
}

}  // namespace tavrin
