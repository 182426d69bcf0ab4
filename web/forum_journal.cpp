/*
 * Builds the journal line of a forum action from the visitor's name, address and port and the text
 * of the action, and appends it to the server journal.
 */
#include "web/forum_journal.h"

#include "server/core/server_journal.h"
#include "transport/address.h"
#include "web/handler_state.h"

namespace tavrin {

std::u16string journal_number(int64_t value) { return journal_ascii(std::to_string(value)); }

std::u16string journal_ascii(str_desc text) {
  std::u16string out;
  // The cast to uint8_t comes first because char may be signed: byte 0xE9 must become unit 0x00E9,
  // not 0xFFE9.
  for (char c : text) out.push_back(char16_t(uint8_t(c)));
  return out;
}

std::u16string forum_journal_prefix(uint32_t handler) {
  const http_handler_state& state = handler_state(handler);
  std::u16string prefix = u"GROUP USER ";
  for (char16_t unit : state.display_name) {
    // The name ends at the first zero unit, if there is one.
    if (unit == 0) break;
    prefix.push_back(unit);
  }
  prefix += u" (IP=" + journal_ascii(format_address(state.remote_address)) + u":" +
            journal_number(state.remote_port) + u") : ";
  // Cut before the text is added, so a long name cannot use up the whole line.
  if (prefix.size() > forum_journal_prefix_limit) prefix.resize(forum_journal_prefix_limit);
  return prefix;
}

void write_forum_journal(uint32_t handler, str16_desc text) {
  std::u16string line = forum_journal_prefix(handler);
  line.append(text.substr(0, journal_line_units));
  append_journal_and_flush(line);
}

}  // namespace tavrin
