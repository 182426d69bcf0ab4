// web/forum_model.h: the row operations of the domains' forums
// (server/core/tables/layout_forum.h) shared by the forum pages and actions:
// number allocation, message texts in 484-byte pages, references on the web
// users that forum fields name, numbered picture links with a number keeper
// that keeps the highest number from being given out again, pictures stored
// once by their signature in 32768-byte pages with a reference count, and
// the message cascade.
//
// Every function runs inside the caller's server transaction. Database
// failures other than "no record", and a row the model guarantees being
// missing, end the process.
//
// References: DISCUSSION author and MESSAGE author, signaled_by and
// deleted_by each hold one reference on their web user; whoever sets such a
// field adds one, whoever clears it or deletes its row takes one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/crypto/signature.h"
#include "server/core/tables/layout_forum.h"
#include "web/web_user_memo.h"

namespace tavrin {

uint32_t next_topic_id(uint32_t domain_id);
uint32_t next_topic_order(uint32_t domain_id);
uint32_t next_discussion_id(uint32_t domain_id);

// 0 for an empty text; else a new id with the text in pages 0, 1, ...
uint64_t store_message_text(const uint8_t* bytes, size_t count);
// The whole text of an id (empty for 0 or a missing text).
std::string read_message_text(uint64_t msg_id);
// For reading many texts in one transaction: the last text row read. A
// text stored right after it is found by one step from it.
struct message_text_reader {
  uint8_t row[msg_data_row_size] = {};
  bool has_row = false;
};
// The same text into `text`; the reader remembers where it stopped.
void read_message_text(uint64_t msg_id, std::string& text, message_text_reader& reader);
// The same, appended to what `text` holds.
void append_message_text(uint64_t msg_id, std::string& text, message_text_reader& reader);
void delete_message_text(uint64_t msg_id);

// Nothing for user 0; the user's row must exist.
void change_web_user_references(int32_t delta, int64_t user);
// Equal numbers, or two rows tied to the same (non-zero) account.
bool same_web_person(int64_t user_a, int64_t user_b);
// The same, the rows read through a page's memo.
bool same_web_person(web_user_memo& people, int64_t user_a, int64_t user_b);

// The highest link number (0 when none); a number keeper found there is
// deleted.
uint64_t last_forum_link_seq();
// Numbers the row (last + 1) and inserts it; returns its seq.
uint64_t insert_forum_link(uint8_t* row);
// Releases the row's picture and deletes the row; the highest number leaves
// a keeper behind.
void delete_forum_link(const uint8_t* row);

// Stores the picture, or adds a reference to the same stored picture.
signature store_forum_image(size_t size, const uint8_t* bytes);
void add_forum_image_reference(const signature& sig);
// One reference less; the last one deletes the picture's pages.
void release_forum_image(const signature& sig);

// Deletes a message with its signal, text, references and picture links.
void delete_message(uint32_t domain_id, uint32_t discussion_id, uint32_t message_nr);

}  // namespace tavrin
