/*
 * Keeps a small table of single-use codes, each tied to a 16-byte signature. get_login_code finds
 * or creates the code for a signature, and redeem_login_code trades a code back for its signature
 * and frees the slot. Slots are reclaimed lazily, when a later call meets an expired entry, so no
 * timer is needed. The functions that touch the table hold table_lock for their whole run.
 */
#include "web/login_codes.h"

#include <array>
#include <cstring>
#include <mutex>

#include "foundation/crypto/random.h"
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
  // Unsigned subtraction keeps this right when the tick counter wraps. At issue the difference is
  // 180000 and the entry is live; one millisecond past expiry it is 4294967295, which is above the
  // lifetime.
  return entry.expiry - now > login_code_lifetime_ms;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Compares all six characters, whatever differs first.
bool same_code(const char* stored, str_desc code) {
  // A wrong length sets a bit that later OR steps cannot clear, so a longer text that begins with
  // the right six characters still fails.
  uint32_t difference = code.size() == login_code_length ? 0 : 1;
  for (uint32_t i = 0; i < login_code_length; ++i) {
    char given = i < code.size() ? code[i] : 0;
    difference |= uint8_t(fold(stored[i]) ^ fold(given));
  }
  return difference == 0;
}

constexpr uint32_t code_alphabet_draws = 34;  // 9 digits, 25 letters "A".."Y"
// 256 is 7 x 34 + 18, so keeping bytes 238 to 255 would make r values 0 to 17 more likely than the
// rest.
constexpr uint32_t unbiased_byte_limit = 238;  // 7 x 34

// One character: a uniform r in 0..33 (bytes above 237 are drawn again).
char draw_code_character() {
  uint8_t byte;
  do gen_random(1, &byte);
  while (byte >= unbiased_byte_limit);
  uint32_t r = byte % code_alphabet_draws;
  // r 0 gives '1', 8 gives '9', 9 gives 'A' and 33 gives 'Y'. Both 23 and 24 end as 'P'.
  char c = r < 9 ? char('1' + r) : char('A' + (r - 9));
  return c == 'O' ? 'P' : c;
}

}  // namespace

std::string draw_login_code() {
  std::string code;
  for (uint32_t i = 0; i < login_code_length; ++i) code += draw_code_character();
  return code;
}

bool get_login_code(std::string& code, const uint8_t signature[16]) {
  code.clear();
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t now = web_tick_ms();
  login_code_entry* free_slot = nullptr;
  for (login_code_entry& entry : table) {
    if (entry.in_use && expired(entry, now)) entry.in_use = false;
    if (entry.in_use && std::memcmp(entry.signature, signature, 16) == 0) {
      // The live code is returned with its first expiry; asking again does not extend it.
      code.assign(entry.code, login_code_length);
      return true;
    }
    // Remembers the first free slot but scans on, because the account's live code may sit in a
    // later slot.
    if (!entry.in_use && !free_slot) free_slot = &entry;
  }
  if (!free_slot) return false;
  code = draw_login_code();
  free_slot->in_use = true;
  free_slot->expiry = now + login_code_lifetime_ms;
  std::memcpy(free_slot->code, code.data(), login_code_length);
  std::memcpy(free_slot->signature, signature, 16);
  return true;
}

bool issue_login_code(str_desc code, const uint8_t signature[16]) {
  if (code.size() != login_code_length) return false;
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t now = web_tick_ms();
  for (login_code_entry& entry : table) {
    // Unlike get_login_code, this does not look for the same signature, so one account can hold
    // several codes.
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
    // If two slots hold the same code, the first one is redeemed and the other stays live.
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
