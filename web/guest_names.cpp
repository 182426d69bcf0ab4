/*
 * Gives a guest its chosen name by changing the web user's row and the connection's own record
 * together, so that later code on this connection sees the new name without reading the row again.
 */
#include "web/guest_names.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "web/action_parameters.h"
#include "web/handler_state.h"
#include "web/request_parameters.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

constexpr size_t userid_capacity = 32;

const char16_t* guest_word(uint32_t language) {
  static const char16_t* const words[3] = {u"Invit\u00E9", u"Guest", u"Gast"};
  // A language number above 2 falls back to the English word.
  return words[language < 3 ? language : 1];
}

}  // namespace

void name_guest(uint32_t handler, const http_request& request) {
  http_handler_state& state = handler_state(handler);
  web_transaction transaction;
  uint8_t row[web_user_row_size];
  // The user number must already be in the handler's record, and its row must exist.
  if (!read_web_user(state.user_number, row)) program_error("name_guest: no web user row");
  if (!row[web_user_has_account]) {
    std::u16string nickname;
    utf8_to_utf16(post_text(request, "userid", userid_capacity), nickname);
    if (nickname.size() > guest_nickname_units) nickname.resize(guest_nickname_units);
    std::u16string name = std::u16string(guest_word(state.language)) + u"_" + nickname;
    // The cut leaves one unit free, so the zero-filled display_name keeps a terminating zero.
    if (name.size() > web_user_name_units - 1) name.resize(web_user_name_units - 1);
    put_utf16_field(row + web_user_display_name, web_user_name_units, name);
    std::string gender = post_text(request, "gender", 1);
    row[web_user_icon_kind] = uint8_t(!gender.empty() && gender[0] == 'f' ? 1 : 0);
    row[web_user_has_nickname] = 1;
    // Cleared first, or a shorter name would keep the tail of the longer one before it.
    state.display_name.fill(0);
    std::copy(name.begin(), name.end(), state.display_name.begin());
    state.icon_kind = row[web_user_icon_kind];
    state.has_nickname = 1;
  }
  update_row(server_tables[table_groupuser2], row, sizeof row, "user");
}

}  // namespace tavrin
