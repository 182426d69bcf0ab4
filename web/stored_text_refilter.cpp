/*
 * Walks the message table in one transaction, runs each stored text through the posted HTML filter
 * and replaces those that come out different. The marker row is looked up first and inserted after
 * the walk, so it is stored with the changes it stands for.
 */
#include "web/stored_text_refilter.h"

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_parameter.h"
#include "web/forum_model.h"
#include "web/html_filter.h"

namespace tavrin {

namespace {

// Filters one message's text again; true when it changed.
bool refilter_message(uint8_t* message) {
  uint64_t text_id = get_u64le(message + message_text_id);
  if (text_id == 0) return false;
  std::string text = read_message_text(text_id);
  uint8_t link_template[forum_link_row_size] = {};
  // The filter gets a link row naming this message's domain and topic, so it can tell the
  // message's own pictures from others.
  link_template[forum_link_typ] = forum_link_message;
  std::memcpy(link_template + forum_link_link, message + message_domain, 12);
  put_u32le(link_template + forum_link_topic, get_u32le(message + message_topic));
  std::string filtered = filter_posted_html(text, link_template, no_visitor);
  if (filtered == text) return false;
  // The row must take the new text number in the same step, or it would point at a deleted text.
  delete_message_text(text_id);
  put_u64le(message + message_text_id,
            store_message_text(reinterpret_cast<const uint8_t*>(filtered.data()), filtered.size()));
  update_row(server_tables[table_message], message, message_row_size, "msg");
  return true;
}

}  // namespace

uint32_t filter_stored_texts_once() {
  server_transaction transaction;
  uint8_t marker[parameter_record_size] = {};
  put_u32le(marker + parameter_kind, parameter_kind_filtered_texts);
  uint8_t probe[parameter_record_size];
  // find_row writes into its buffer, so the search uses a copy and `marker` stays as built for the
  // insert.
  std::memcpy(probe, marker, sizeof probe);
  if (find_row(server_tables[table_parameter], probe, sizeof probe, search_equal, "PRIMARY"))
    return 0;
  uint32_t changed = 0;
  uint8_t message[message_row_size] = {};
  // `message` is both the row found and the key from which search_greater continues.
  for (uint16_t mode = search_first;
       find_row(server_tables[table_message], message, sizeof message, mode, "msg");
       mode = search_greater)
    if (refilter_message(message)) ++changed;
  insert_row(server_tables[table_parameter], marker, sizeof marker);
  return changed;
}

}  // namespace tavrin
