// web/handler_state.h: what one HTTP connection knows of its visitor. The
// reply-header hook fills it (the peer, the proved session, the cookie, the
// web user's row) before the page or action hook runs, which reads it.
//
// One record per handler index, cleared when a connection starts HTTP;
// used only by that connection's thread.
#pragma once
#include <array>
#include <cstdint>

#include "platform/net_address.h"
#include "server/core/tables/layout_groupuser2.h"

namespace tavrin {

struct http_handler_state {
  char extension[9] = {};  // up to 8 characters after the path's last "."
  net_address remote_address{};
  uint16_t remote_port = 0;
  int64_t user_number = 0;
  std::array<uint8_t, 16> cookie{};
  int32_t icon_kind = 0;
  uint8_t domain_bar_exempt = 0;
  uint32_t language = 1;  // 0 French, 1 English, 2 German
  uint8_t session_linked = 0;
  std::array<uint8_t, 16> signature{};
  std::array<char16_t, web_user_name_units> display_name{};
  uint8_t has_nickname = 0;
  uint8_t has_account = 0;
  uint8_t restricted = 0;
  uint8_t banned = 0;
  uint32_t active_periods = 0;
  std::array<uint8_t, 16> serial{};
  uint8_t ban_listed = 0;
  uint8_t user_loaded = 0;
  char tz_date[9] = {};
  int32_t tz_hours = 0;
};

constexpr uint32_t handler_state_count = 512;

// The record of a handler index (< 512; another index is a program error).
http_handler_state& handler_state(uint32_t index);
void clear_handler_state(uint32_t index);

}  // namespace tavrin
