/*
 * Carries out the owner's changes to a domain's panels, which are rows of the topic table. Every
 * action first checks the rank, then validates the posted values and, for an existing panel, loads
 * its row, and writes only after all that has passed. Nothing is reported back to the caller, so a
 * refusal looks the same as success from outside. Rows are found and changed through the "topic"
 * index by domain and panel number, while "order" gives the display sequence.
 */
#include "web/panels.h"

#include <cstring>

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_forum.h"
#include "web/action_parameters.h"
#include "web/forum_journal.h"
#include "web/forum_model.h"
#include "web/request_parameters.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

constexpr size_t name_capacity = 200;
constexpr size_t number_capacity = 32;

table_handle topics() { return server_tables[table_topic]; }

bool is_owner(uint32_t handler, uint32_t domain_id) {
  return get_web_user_rank(handler, domain_id) == int32_t(owner_rank);
}

// Tested on the signed value before it is narrowed to a byte. Otherwise 256 would be stored as
// level 0.
bool valid_level(int32_t level) { return level >= 0 && level < int32_t(access_level_count); }

// An empty name becomes a single dot, which leaves the panel list some text to click on. The
// length is cut after the conversion because the field is measured in UTF-16 units, not in UTF-8
// bytes.
std::u16string panel_name(const http_request& request) {
  std::string name = post_text(request, "name", name_capacity);
  if (name.empty()) name.push_back('.');
  std::u16string wide;
  utf8_to_utf16(name, wide);
  if (wide.size() > forum_name_units) wide.resize(forum_name_units);
  return wide;
}

// Clears the row and sets the two key fields; on success the row holds the complete stored panel,
// ready to be changed and written back.
bool read_panel(uint32_t domain_id, uint32_t panel, uint8_t* row) {
  std::memset(row, 0, topic_row_size);
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, panel);
  return find_row(topics(), row, topic_row_size, search_equal, "topic");
}

void journal_panel(uint32_t handler, const char16_t* verb, std::u16string_view name,
                   uint32_t domain_id, int32_t view, int32_t post) {
  write_forum_journal(handler, std::u16string(verb) + u" PANEL '" + std::u16string(name) +
                                   u"' DOMAIN " + journal_number(domain_id) + u" RIGHTS " +
                                   journal_number(view) + u" " + journal_number(post));
}

}  // namespace

void add_panel(uint32_t handler, uint32_t domain_id, const http_request& request) {
  if (!is_owner(handler, domain_id)) return;
  uint32_t number = next_topic_id(domain_id);
  uint32_t order = next_topic_order(domain_id);
  int32_t view = post_signed(request, "view", 1);
  int32_t post = post_signed(request, "post", 1);
  if (!valid_level(view) || !valid_level(post)) return;
  std::u16string name = panel_name(request);
  // Fields not set below stay zero, so the new panel starts with no messages and without a
  // last-message stamp, which the panel list shows as an empty cell.
  uint8_t row[topic_row_size] = {};
  put_u32le(row + topic_domain, domain_id);
  put_u32le(row + topic_id, number);
  put_u32le(row + topic_order, order);
  put_utf16_field(row + topic_name, forum_name_units, name);
  row[topic_view_level] = uint8_t(view);
  row[topic_post_level] = uint8_t(post);
  insert_row(topics(), row, sizeof row);
  journal_panel(handler, u"ADD", name, domain_id, view, post);
}

void move_panel(uint32_t handler, uint32_t domain_id, const http_request& request) {
  if (!is_owner(handler, domain_id)) return;
  uint32_t panel = post_unsigned(request, "panel_id", number_capacity);
  int32_t direction = post_signed(request, "dir", 3);
  if (panel == 0 || (direction != -1 && direction != 1)) return;
  uint8_t row[topic_row_size];
  if (!read_panel(domain_id, panel, row)) return;
  uint8_t neighbour[topic_row_size];
  // The copy serves as the search key and is overwritten by the nearest panel in the chosen
  // direction. At the end of the sequence the search fails or lands in another domain, and nothing
  // moves.
  std::memcpy(neighbour, row, sizeof neighbour);
  uint16_t mode = direction < 0 ? search_less : search_greater;
  if (!find_row(topics(), neighbour, sizeof neighbour, mode, "order")) return;
  if (get_u32le(neighbour + topic_domain) != domain_id) return;
  // Kept aside because the row is about to take the neighbour's value. The two values are
  // exchanged, not counted up or down, so gaps are harmless: places 3 and 7 become 7 and 3.
  uint32_t own_order = get_u32le(row + topic_order);
  // Delete, update, insert: "order" never holds the same key twice.
  delete_row(topics(), neighbour, sizeof neighbour, "topic");
  put_u32le(row + topic_order, get_u32le(neighbour + topic_order));
  update_row(topics(), row, sizeof row, "topic");
  put_u32le(neighbour + topic_order, own_order);
  insert_row(topics(), neighbour, sizeof neighbour);
}

void delete_panel(uint32_t handler, uint32_t domain_id, const http_request& request) {
  if (!is_owner(handler, domain_id)) return;
  uint32_t panel = post_unsigned(request, "panel_id", number_capacity);
  if (panel == 0) return;
  uint8_t row[topic_row_size];
  if (!read_panel(domain_id, panel, row)) return;
  // Refuses while messages are counted in the panel, as their rows would be left without it.
  if (get_u32le(row + topic_message_count) != 0) return;
  delete_row(topics(), row, sizeof row, "topic");
}

void modify_panel(uint32_t handler, uint32_t domain_id, const http_request& request) {
  if (!is_owner(handler, domain_id)) return;
  uint32_t panel = post_unsigned(request, "panel_id", number_capacity);
  int32_t view = post_signed(request, "view", 3);
  int32_t post = post_signed(request, "post", 3);
  if (panel == 0 || !valid_level(view) || !valid_level(post)) return;
  uint8_t row[topic_row_size];
  // Starting from the stored row keeps the place, message count and last-message stamp; only the
  // name and the two levels are replaced.
  if (!read_panel(domain_id, panel, row)) return;
  std::u16string name = panel_name(request);
  put_utf16_field(row + topic_name, forum_name_units, name);
  row[topic_view_level] = uint8_t(view);
  row[topic_post_level] = uint8_t(post);
  update_row(topics(), row, sizeof row, "topic");
  journal_panel(handler, u"MODIFY", name, domain_id, view, post);
}

}  // namespace tavrin
