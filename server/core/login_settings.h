// server/core/login_settings.h: what the login reads from the server's
// settings file ("tavrin_server.ini", section [settings]).
//
//   arrival_3d, arrival_2d, a   the domain id (decimal) where new accounts
//                               of full clients (and other client
//                               applications), chat editions, and unknown
//                               applications arrive
//   admin, admin_2 .. admin_9   full avatar names of server administrators
//                               (tried in order until one is missing)
//   admin_code_0 .. admin_code_7
//                               reference values of the eight administrator
//                               codes, 32 hexadecimal digits each; a code c
//                               presented at login matches reference j when
//                               the AES-128 encryption of c under the key c
//                               equals it. Without a reference nothing
//                               matches, and a code of zeros never does.
//
// The upgrade-only mode and the storage of crash reports are the settings
// the server took at start (running_server.h); tests may replace them.
// Threads: the channel-2 thread (and tests before it runs).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr uint32_t admin_code_count = 8;
using admin_code = std::array<uint8_t, 16>;

struct login_modes {
  bool upgrade_only = false;
  bool store_crash_reports = false;
};

// The settings file read by the login; tests point it elsewhere.
const std::string& login_settings_file();
void set_login_settings_file(str_desc path);

login_modes current_login_modes();
// nullptr: the settings the server took at start.
void set_login_modes_override(const login_modes* modes);

// The administrator flags (one byte each) that the eight codes set.
std::array<uint8_t, admin_code_count> match_admin_codes(const uint8_t codes[8 * 16]);
// A reference value as the settings hold it: 32 hex digits, or nothing.
std::optional<admin_code> parse_admin_reference(str_desc text);

// The arrival domain id for new accounts of that application kind
// (rereads the file); nothing when the key is missing or not a number.
std::optional<uint32_t> arrival_domain_setting(uint8_t application_kind);

// Whether one of the "admin" keys holds this full name (UTF-8).
bool is_named_administrator(str_desc full_name);

}  // namespace tavrin
