// web/forum_search.h: the search page of a domain's forum ("search.html"
// with the query "s"): every discussion subject and message that contains
// all keywords, walked from the most recently active discussion to the
// oldest, each hit sent to the browser as soon as it is found.
//
// One search runs at a time in the whole server (the search lock); a
// search stops after 1000 hits. The database is held in slices: after a
// discussion that ends more than 60 ms after its transaction began, the
// transaction is committed, the hits found so far are sent, and the search
// pauses 100 ms before it opens the next one. Connection threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tcpip/tcp_connection.h"
#include "web/forum_model.h"
#include "web/page_buffer.h"
#include "web/search_text.h"

namespace tavrin {

constexpr int32_t search_hit_limit = 1000;
constexpr uint32_t search_slice_ms = 60;
constexpr uint32_t search_pause_ms = 100;

// One search: its visitor, its page and connection, its keywords and the
// hits it wrote.
struct forum_search {
  forum_search(uint32_t handler_number, tcp_handler& to, page_buffer& page_of_hits,
               uint32_t domain)
      : handler(handler_number), connection(to), page(page_of_hits), domain_id(domain) {}

  uint32_t handler;
  tcp_handler& connection;
  page_buffer& page;
  uint32_t domain_id;
  std::vector<search_keyword> keywords;
  int32_t hits = 0;
  uint32_t slice_start = 0;
  // Kept from message to message inside one transaction: the text rows'
  // place, the author last checked and whether that author's messages are
  // left out, and the buffers of the text's forms.
  message_text_reader text_reader;
  int64_t checked_author = 0;
  bool checked_author_left_out = false;
  bool has_checked_author = false;
  std::string html;
  std::string plain;
  std::u16string normalised;
};

// Writes the keyword line, the hits and the summary; returns the hits.
int32_t search_forum(uint32_t handler, page_buffer& page, tcp_handler& connection,
                     str_desc query, uint32_t domain_id);
void search_domain_discussions(forum_search& search);
void search_discussion_messages(forum_search& search, const uint8_t* discussion);
void write_subject_hit(forum_search& search, const uint8_t* discussion,
                       std::u16string_view subject);
void write_message_hit(forum_search& search, std::u16string_view excerpt,
                       const uint8_t* discussion, std::u16string_view subject,
                       uint32_t message_number);

// Tests: what runs in the pause between two slices (nullptr: a 100 ms
// sleep). It runs without the database lock.
using search_pause_action = void (*)();
void set_search_pause(search_pause_action action);

}  // namespace tavrin
