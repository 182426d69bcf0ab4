/*
 * Forum rows are handled as fixed-size byte buffers: a function zeroes a buffer, writes the key
 * fields, calls find_row, and then reads or patches the row that came back in the same buffer. New
 * numbers come from looking up the highest stored key and adding one, so allocation and insertion
 * belong in one transaction. Texts and pictures are cut into numbered pages, and pictures are also
 * shared through a reference count. Deleting a message ties these parts together: it undoes the
 * signal, the user references, the text pages and the row itself, then the picture links, each of
 * which gives back a picture reference.
 */
#include "web/forum_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_users.h"

namespace tavrin {

namespace {

table_handle table(server_table_slot slot) { return server_tables[slot]; }

// The highest u32 at `field` among the domain's rows of an index whose
// first two columns are (domain, field), plus 1.
uint32_t next_in_domain(server_table_slot slot, size_t row_size, uint32_t field,
                        str_desc index, uint32_t domain_id) {
  // The key holds the largest possible number of this domain, so search_less lands on the domain's
  // highest row. With rows 1, 2 and 7 the result is 8; the gap is not refilled.
  std::vector<uint8_t> row(row_size, 0);
  put_u32le(row.data(), domain_id);
  put_u32le(row.data() + field, 0xFFFFFFFFu);
  if (!find_row(table(slot), row.data(), row_size, search_less, index)) return 1;
  // The nearest smaller key belongs to a lower domain, so this domain has no rows yet and its
  // numbering starts at 1.
  if (get_u32le(row.data()) != domain_id) return 1;
  return get_u32le(row.data() + field) + 1;
}

bool is_zero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i]) return false;
  return true;
}

// Sizes and zeroes the buffer itself, so callers may pass an empty vector or one still holding
// another page.
bool read_image_page(const signature& sig, uint32_t page, std::vector<uint8_t>& row) {
  row.assign(forum_image_row_size, 0);
  std::memcpy(row.data() + forum_image_sig, sig.bytes, 16);
  put_u32le(row.data() + forum_image_page, page);
  return find_row(table(table_forum_image), row.data(), row.size(), search_equal, "PRIMARY");
}

}  // namespace

uint32_t next_topic_id(uint32_t domain_id) {
  return next_in_domain(table_topic, topic_row_size, topic_id, "topic", domain_id);
}

// Same lookup as for the ids, but through the index that has the order field as its second column.
uint32_t next_topic_order(uint32_t domain_id) {
  return next_in_domain(table_topic, topic_row_size, topic_order, "order", domain_id);
}

uint32_t next_discussion_id(uint32_t domain_id) {
  return next_in_domain(table_discussion, discussion_row_size, discussion_id, "discussion",
                        domain_id);
}

// The pages of one text share an id and each repeats the total length, which is how a reader knows
// where to stop. A text of 1000 bytes becomes pages 0, 1 and 2 with 484, 484 and 32 bytes.
uint64_t store_message_text(const uint8_t* bytes, size_t count) {
  if (count == 0) return 0;
  uint8_t row[msg_data_row_size] = {};
  uint64_t id = 1;
  if (find_row(table(table_msg_data), row, sizeof row, search_last, "PRIMARY"))
    id = get_u64le(row + msg_data_id) + 1;
  for (uint32_t page = 0; size_t(page) * msg_data_page_bytes < count; ++page) {
    // The row is cleared for each page so that a short last page ends in zeros and not in bytes of
    // the page before.
    std::memset(row, 0, sizeof row);
    put_u64le(row + msg_data_id, id);
    put_u32le(row + msg_data_page, page);
    put_u32le(row + msg_data_length, uint32_t(count));
    size_t at = size_t(page) * msg_data_page_bytes;
    std::memcpy(row + msg_data_bytes, bytes + at, std::min<size_t>(msg_data_page_bytes, count - at));
    insert_row(table(table_msg_data), row, sizeof row);
  }
  return id;
}

std::string read_message_text(uint64_t msg_id) {
  std::string text;
  message_text_reader reader;
  read_message_text(msg_id, text, reader);
  return text;
}

namespace {

// The row after the reader's last one, when it is the text's first page.
bool step_to_first_page(uint64_t msg_id, message_text_reader& reader) {
  // The search overwrites the reader's row even when the row found belongs to another text, so
  // after a false answer the caller has to build its key again.
  return reader.has_row &&
         find_row(table(table_msg_data), reader.row, msg_data_row_size, search_greater,
                  "PRIMARY") &&
         get_u64le(reader.row + msg_data_id) == msg_id && get_u32le(reader.row + msg_data_page) == 0;
}

}  // namespace

void read_message_text(uint64_t msg_id, std::string& text, message_text_reader& reader) {
  text.clear();
  append_message_text(msg_id, text, reader);
}

// Tries one step from the reader's last row first and falls back to a key lookup. A missing page
// ends the text early without an error, so the result can be shorter than the stored length.
void append_message_text(uint64_t msg_id, std::string& text, message_text_reader& reader) {
  if (msg_id == 0) return;
  uint8_t* row = reader.row;
  bool found = step_to_first_page(msg_id, reader);
  if (!found) {
    std::memset(row, 0, msg_data_row_size);
    put_u64le(row + msg_data_id, msg_id);
    found = find_row(table(table_msg_data), row, msg_data_row_size, search_greater_or_equal,
                     "PRIMARY");
  }
  // The pages are consecutive keys: each next one is the entry after the
  // one before (a step of the table's cursor inside a transaction).
  for (uint32_t page = 0; found; ++page) {
    // The lookup can land on a later text or page, and this check keeps its bytes out. The reader
    // then stays on that row, which serves merely as a starting position for the next call.
    if (get_u64le(row + msg_data_id) != msg_id || get_u32le(row + msg_data_page) != page) break;
    size_t length = get_u32le(row + msg_data_length);
    size_t at = size_t(page) * msg_data_page_bytes;
    // Keeps the unsigned length - at below from wrapping around.
    if (at >= length) break;
    text.append(reinterpret_cast<const char*>(row + msg_data_bytes),
                std::min<size_t>(msg_data_page_bytes, length - at));
    // Stopping here, without reading one row further, leaves the reader on the text's last page,
    // so that a text stored directly behind it is one step away.
    if (at + msg_data_page_bytes >= length) break;  // the last page
    found = find_row(table(table_msg_data), row, msg_data_row_size, search_greater, "PRIMARY");
  }
  // False once a search has found nothing; the next call then goes by key.
  reader.has_row = found;
}

void delete_message_text(uint64_t msg_id) {
  if (msg_id == 0) return;
  uint8_t row[msg_data_row_size];
  // Pages go in ascending order until a number is missing. The key is rebuilt each round because
  // find_row and delete_row work on the same buffer.
  for (uint32_t page = 0;; ++page) {
    std::memset(row, 0, sizeof row);
    put_u64le(row + msg_data_id, msg_id);
    put_u32le(row + msg_data_page, page);
    if (!find_row(table(table_msg_data), row, sizeof row, search_equal, "PRIMARY")) return;
    delete_row(table(table_msg_data), row, sizeof row, "PRIMARY");
  }
}

void change_web_user_references(int32_t delta, int64_t user) {
  if (user == 0) return;
  uint8_t row[web_user_row_size];
  if (!read_web_user(user, row)) program_error("change_web_user_references: no such web user");
  add_web_user_references(delta, row);
  update_row(table(table_groupuser2), row, sizeof row, "user");
}

bool same_web_person(int64_t user_a, int64_t user_b) {
  web_user_memo people;
  return same_web_person(people, user_a, user_b);
}

// Equal numbers match without reading a row, so this also holds for users whose row is gone.
// Otherwise a missing row means different persons. The memo must keep the first row in place while
// the second is fetched, since both are compared at the end.
bool same_web_person(web_user_memo& people, int64_t user_a, int64_t user_b) {
  if (user_a == user_b) return true;
  const uint8_t* a = people.row(user_a);
  if (!a) return false;
  const uint8_t* b = people.row(user_b);
  if (!b) return false;
  return a[web_user_has_account] && b[web_user_has_account] &&
         !is_zero(a + web_user_signature, 16) &&
         std::memcmp(a + web_user_signature, b + web_user_signature, 16) == 0;
}

// This lookup can change the table: once a keeper is deleted, its number lives on just in the
// return value.
uint64_t last_forum_link_seq() {
  uint8_t row[forum_link_row_size] = {};
  if (!find_row(table(table_forum_link), row, sizeof row, search_last, "seq")) return 0;
  if (row[forum_link_typ] == forum_link_keeper)
    delete_row(table(table_forum_link), row, sizeof row, "seq");
  return get_u64le(row + forum_link_seq);
}

// The caller fills the other fields; the number is written into its buffer. If the last row is a
// keeper with 7, the keeper goes and the new row gets 8.
uint64_t insert_forum_link(uint8_t* row) {
  uint64_t seq = last_forum_link_seq() + 1;
  put_u64le(row + forum_link_seq, seq);
  insert_row(table(table_forum_link), row, forum_link_row_size);
  return seq;
}

void delete_forum_link(const uint8_t* row) {
  // Read before the row is deleted, because afterwards the table could no longer tell whether this
  // row had the highest number.
  uint64_t last = last_forum_link_seq();
  signature sig;
  std::memcpy(sig.bytes, row + forum_link_sig, 16);
  release_forum_image(sig);
  uint8_t copy[forum_link_row_size];
  // The row is const for the caller and its number is still compared after the deletion, so
  // delete_row gets a copy.
  std::memcpy(copy, row, sizeof copy);
  delete_row(table(table_forum_link), copy, sizeof copy, "seq");
  // With links 5, 6 and 7, deleting 7 leaves a keeper numbered 7 and the next link becomes 8;
  // deleting 5 ends here.
  if (get_u64le(row + forum_link_seq) != last) return;
  uint8_t keeper[forum_link_row_size] = {};
  put_u64le(keeper + forum_link_seq, last);
  keeper[forum_link_typ] = forum_link_keeper;
  insert_row(table(table_forum_link), keeper, sizeof keeper);
}

// The signature of the bytes is the key, so equal pictures meet in the same rows. A picture of
// 70000 bytes takes pages of 32768, 32768 and 4464 bytes; an empty one still gets page 0, which
// has to exist to carry the count.
signature store_forum_image(size_t size, const uint8_t* bytes) {
  signature sig;
  compute_signature(bytes, size, sig);
  std::vector<uint8_t> row(forum_image_row_size);
  for (uint32_t page = 0; page == 0 || size_t(page) * forum_image_page_bytes < size; ++page) {
    std::fill(row.begin(), row.end(), 0);
    std::memcpy(row.data() + forum_image_sig, sig.bytes, 16);
    put_u32le(row.data() + forum_image_page, page);
    // Written into each page, but later changes touch page 0 alone, so the count of the other
    // pages means nothing.
    put_u32le(row.data() + forum_image_ref_count, 1);
    put_u32le(row.data() + forum_image_size, uint32_t(size));
    size_t at = size_t(page) * forum_image_page_bytes;
    if (at < size)
      std::memcpy(row.data() + forum_image_bytes, bytes + at,
                  std::min<size_t>(forum_image_page_bytes, size - at));
    if (page > 0) {
      insert_row(table(table_forum_image), row.data(), row.size());
      continue;
    }
    // Page 0 decides: if it is already there, the picture is stored and just gains a reference,
    // and no further page is written.
    if (!insert_row_unless_present(table(table_forum_image), row.data(), row.size())) {
      add_forum_image_reference(sig);
      return sig;
    }
  }
  return sig;
}

void add_forum_image_reference(const signature& sig) {
  std::vector<uint8_t> row;
  if (!read_image_page(sig, 0, row)) program_error("add_forum_image_reference: no picture");
  put_u32le(row.data() + forum_image_ref_count, get_u32le(row.data() + forum_image_ref_count) + 1);
  update_row(table(table_forum_image), row.data(), row.size(), "PRIMARY");
}

void release_forum_image(const signature& sig) {
  std::vector<uint8_t> row;
  if (!read_image_page(sig, 0, row)) program_error("release_forum_image: no picture");
  uint32_t count = get_u32le(row.data() + forum_image_ref_count);
  if (count > 1) {
    put_u32le(row.data() + forum_image_ref_count, count - 1);
    update_row(table(table_forum_image), row.data(), row.size(), "PRIMARY");
    return;
  }
  uint32_t size = get_u32le(row.data() + forum_image_size);
  // Rounds up, so 32769 bytes give 2 pages. Size 0 gives 0 and is raised to 1, matching the page
  // that store_forum_image writes for an empty picture.
  uint32_t pages = (size + forum_image_page_bytes - 1) / forum_image_page_bytes;
  if (pages == 0) pages = 1;
  for (uint32_t page = 0; page < pages; ++page)
    if (read_image_page(sig, page, row))
      delete_row(table(table_forum_image), row.data(), row.size(), "PRIMARY");
}

void delete_message(uint32_t domain_id, uint32_t discussion, uint32_t number) {
  uint8_t row[message_row_size] = {};
  put_u32le(row + message_domain, domain_id);
  put_u32le(row + message_discussion, discussion);
  put_u32le(row + message_nr, number);
  if (!find_row(table(table_message), row, sizeof row, search_equal, "msg"))
    program_error("delete_message: no such message");
  if (row[message_signaled]) {
    uint8_t signal[signaled_row_size] = {};
    std::memcpy(signal, row, 12);  // domain, discussion, message number
    if (!find_row(table(table_signaled), signal, sizeof signal, search_equal, "msg"))
      program_error("delete_message: the signal row is missing");
    delete_row(table(table_signaled), signal, sizeof signal, "msg");
  }
  // The three fields may name the same user. Each call reads and writes the user's row afresh, so
  // the deductions add up; fields holding 0 are skipped.
  change_web_user_references(-1, get_i64le(row + message_author));
  change_web_user_references(-1, get_i64le(row + message_signaled_by));
  change_web_user_references(-1, get_i64le(row + message_deleted_by));
  delete_message_text(get_u64le(row + message_text_id));
  delete_row(table(table_message), row, sizeof row, "msg");
  // The key with its remaining fields zero sorts before the message's links, so the search finds
  // the first one left. Each deletion removes that one, and the rebuilt key finds the next until
  // another message's link or another type turns up. The message's buffer still supplies the 12
  // key bytes after its row is deleted.
  uint8_t link[forum_link_row_size] = {};
  link[forum_link_typ] = forum_link_message;
  std::memcpy(link + forum_link_link, row, 12);
  uint16_t mode = search_greater_or_equal;
  while (find_row(table(table_forum_link), link, sizeof link, mode, "link")) {
    if (link[forum_link_typ] != forum_link_message || std::memcmp(link + forum_link_link, row, 12) != 0)
      break;
    delete_forum_link(link);
    std::memset(link, 0, sizeof link);
    link[forum_link_typ] = forum_link_message;
    std::memcpy(link + forum_link_link, row, 12);
  }
}

}  // namespace tavrin
