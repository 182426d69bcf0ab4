/*
 * Looks up login settings by key in the settings file, holding only the file path and an optional
 * mode override between calls. A key that cannot be read or parsed turns into an empty result, an
 * unset flag or a false answer, not an error. Both held values are plain statics without a lock,
 * so they must not be changed while another thread reads them.
 */
#include "server/core/login_settings.h"

#include <cstring>

#include "foundation/crypto/aes.h"
#include "foundation/format.h"
#include "foundation/hex_text.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "server/core/running_server.h"

namespace tavrin {

namespace {

std::string settings_file = server_settings_file;
// Not owned: the modes are read through this pointer at each call, so they must stay alive until
// the override is replaced or reset.
const login_modes* modes_override = nullptr;

constexpr size_t setting_capacity = 256;

ini_text read_setting(str_desc key) {
  return read_ini_text(settings_file, "settings", key, "", setting_capacity);
}

// A whole decimal number, leading blanks allowed, as a %u scan reads it.
std::optional<uint32_t> parse_decimal(str_desc text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t v = 0;
  // The mask keeps the value modulo 2^32, so 4294967297 gives 1. The scan stops at the first
  // non-digit, so "12abc" gives 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = (v * 10 + uint64_t(text[i] - '0')) & 0xFFFFFFFFu;
  return uint32_t(v);
}

}  // namespace

const std::string& login_settings_file() { return settings_file; }
void set_login_settings_file(str_desc path) { settings_file.assign(path); }

login_modes current_login_modes() {
  if (modes_override) return *modes_override;
  const server_settings& s = running_server_settings();
  return {s.upgrade_only, s.store_crash_reports};
}

void set_login_modes_override(const login_modes* modes) { modes_override = modes; }

std::optional<admin_code> parse_admin_reference(str_desc text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  admin_code out{};
  if (!parse_hex_bytes(text, out.data(), out.size())) return std::nullopt;
  return out;
}

std::array<uint8_t, admin_code_count> match_admin_codes(const uint8_t codes[8 * 16]) {
  std::array<uint8_t, admin_code_count> flags{};
  std::optional<admin_code> references[admin_code_count];
  // The references are read once, before any code is tried; one that does not parse stays empty
  // and is skipped below.
  for (uint32_t j = 0; j < admin_code_count; ++j)
    references[j] = parse_admin_reference(read_setting(format_string("admin_code_%u", j)).value);
  static const uint8_t zero[16] = {};
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t* code = codes + 16 * i;
    if (std::memcmp(code, zero, 16) == 0) continue;
    uint8_t enciphered[16];
    aes_encrypt_block(enciphered, code, code, 16);
    // Position does not matter: code i can set any flag j, and one code sets several flags when
    // references repeat.
    for (uint32_t j = 0; j < admin_code_count; ++j)
      if (references[j] && std::memcmp(enciphered, references[j]->data(), 16) == 0) flags[j] = 1;
  }
  return flags;
}

std::optional<uint32_t> arrival_domain_setting(uint8_t application_kind) {
  flush_ini_cache();
  const char* key = application_kind == 1 || application_kind == 3 ? "arrival_3d"
                    : application_kind == 2                        ? "arrival_2d"
                                                                   : "a";
  ini_text text = read_setting(key);
  if (text.result != ini_ok) return std::nullopt;
  // A value of "0" comes back as domain id 0, which callers can tell from nothing.
  return parse_decimal(text.value);
}

bool is_named_administrator(str_desc full_name) {
  ini_text first = read_setting("admin");
  if (first.result != ini_ok) return false;
  if (first.value == full_name) return true;
  for (uint32_t n = 2; n <= 9; ++n) {
    ini_text next = read_setting(format_string("admin_%u", n));
    // A gap ends the search: with admin_2 missing, admin_3 is not read.
    if (next.result != ini_ok) return false;
    if (next.value == full_name) return true;
  }
  return false;
}

}  // namespace tavrin
