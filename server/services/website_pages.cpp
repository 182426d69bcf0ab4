/*
 * Stores website pages, reports on them and hands them on to other servers, one page per job.
 * Pages come in by an administrator's put or by a peer's update; both are checked for size and
 * digest before the database is touched, and both end in replace_page, which removes the url's old
 * row and parts before writing the new ones. Going out, a server asks for the first page above its
 * highest number, so repeated asking walks through the pages in rising order. The helpers open no
 * transaction and rely on the handler's.
 */
#include "server/services/website_pages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "protocol/jobs_federation.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/admin_tool_access.h"
#include "server/services/server_links.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Offsets of the jobs: a page handed in, and a page sent as an update.
enum : uint32_t {
  job_url = request_put_website_page::url,
  put_stamp = request_put_website_page::stamp,
  put_digest = request_put_website_page::digest,
  put_length = request_put_website_page::length,
  update_asked_nr = request_get_website_update::nr,
  update_nr = event_get_website_update::nr,
  update_stamp = event_get_website_update::stamp,
  update_digest = event_get_website_update::digest,
  update_length = event_get_website_update::length,
  page_info_size = event_get_website_page_info::size,
  put_reply_size = event_put_website_page::size,
};
// The one job_url is used for three kinds of job, so their url offsets must agree.
static_assert(job_url == event_get_website_update::url &&
              job_url == request_get_website_page_info::url);

table_handle page_table() { return server_tables[table_wsbu]; }
table_handle part_table() { return server_tables[table_wsbc]; }

// The url for the trace: up to its first zero, other bytes than printable
// ASCII shown as '?'.
std::string url_text(const uint8_t* url) {
  std::string text;
  for (uint32_t i = 0; i < website_url_size && url[i]; ++i)
    text.push_back(url[i] >= 0x20 && url[i] < 0x7F ? char(url[i]) : '?');
  return text;
}

void reply(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job, size);
}

// The stored row of the url, or false.
bool find_page(const uint8_t* url, uint8_t row[wsbu_row_size]) {
  // The row serves find_row as key and as result: the url goes in, the whole stored row comes out.
  std::memset(row, 0, wsbu_row_size);
  std::memcpy(row + wsbu_url, url, website_url_size);
  return find_row(page_table(), row, wsbu_row_size, search_equal, "url");
}

// The digest of a page: url, the number when given, stamp and content.
void page_digest(const uint8_t* url, const uint8_t* nr, const uint8_t* stamp,
                 const uint8_t* content, uint32_t length, uint8_t out[16]) {
  md5_context c;
  md5_init(c);
  md5_update(c, url, website_url_size);
  // Updates include the number and puts do not, so the same page has a different digest in each
  // kind of job.
  if (nr) md5_update(c, nr, 8);
  md5_update(c, stamp, 8);
  md5_update(c, content, length);
  md5_final(c, out);
}

// Stores a page under the number: its row, then its parts.
void insert_page(const uint8_t* url, int64_t nr, const uint8_t* stamp, const uint8_t* content,
                 uint32_t length) {
  uint8_t row[wsbu_row_size] = {};
  std::memcpy(row + wsbu_url, url, website_url_size);
  put_i64le(row + wsbu_nr, nr);
  std::memcpy(row + wsbu_stamp, stamp, 8);
  put_u32le(row + wsbu_length, length);
  insert_row(page_table(), row, sizeof row);
  std::vector<uint8_t> part(wsbc_row_size);
  // A length of 20000 gives parts 0, 1 and 2 with 8192, 8192 and 3616 bytes; a length of 0 gives a
  // row without parts.
  for (uint32_t p = 0, offset = 0; offset < length; ++p, offset += website_part_size) {
    // Without this the short last part would carry the tail of the part before it.
    std::fill(part.begin(), part.end(), 0);
    put_i64le(part.data() + wsbc_nr, nr);
    put_u32le(part.data() + wsbc_part, p);
    put_u32le(part.data() + wsbc_total, length);
    std::memcpy(part.data() + wsbc_content, content + offset,
                std::min(website_part_size, length - offset));
    insert_row(part_table(), part.data(), part.size());
  }
}

// Replaces the url's page (if any) by the new one.
void replace_page(const uint8_t* url, int64_t nr, const uint8_t* stamp, const uint8_t* content,
                  uint32_t length) {
  uint8_t old[wsbu_row_size];
  // Deleting goes by the old row's number, which the new page does not share, so it must be done
  // with the row as read.
  if (find_page(url, old)) delete_website_page(old);
  insert_page(url, nr, stamp, content, length);
}

// The content of a stored page from its parts; every part must exist.
void read_content(const uint8_t* row, uint8_t* out) {
  int64_t nr = get_i64le(row + wsbu_nr);
  uint32_t length = get_u32le(row + wsbu_length);
  std::vector<uint8_t> part(wsbc_row_size);
  for (uint32_t p = 0, offset = 0; offset < length; ++p, offset += website_part_size) {
    // The previous find_row left a whole part here; the key is built afresh on a zeroed row.
    std::fill(part.begin(), part.end(), 0);
    put_i64le(part.data() + wsbc_nr, nr);
    put_u32le(part.data() + wsbc_part, p);
    if (!find_row(part_table(), part.data(), part.size(), search_equal, "PRIMARY"))
      program_error("a part of a stored website page is missing");
    // The last part is cut to what remains, so out needs room for exactly length bytes.
    std::memcpy(out + offset, part.data() + wsbc_content,
                std::min(website_part_size, length - offset));
  }
}

bool put_is_sound(uint32_t size, const uint8_t* job) {
  // The lower bound makes the header fields readable before length is taken from them; the upper
  // bound limits what is hashed.
  if (size < website_put_header_size || size > website_put_header_size + website_max_content)
    return false;
  uint32_t length = get_u32le(job + put_length);
  // Added in 64 bits: a length of 4294967295 plus the 112 header bytes would wrap to 111 in 32
  // bits.
  if (size != uint64_t(website_put_header_size) + length) return false;
  uint8_t digest[16];
  page_digest(job + job_url, nullptr, job + put_stamp, job + website_put_header_size, length,
              digest);
  return std::memcmp(digest, job + put_digest, 16) == 0;
}

// Works like put_is_sound, but with the update's longer header and with the page number in the
// digest, so a changed number is refused too.
bool update_is_sound(uint32_t size, const uint8_t* job) {
  if (size < website_update_header_size ||
      size > website_update_header_size + website_max_content)
    return false;
  uint32_t length = get_u32le(job + update_length);
  if (size != uint64_t(website_update_header_size) + length) return false;
  uint8_t digest[16];
  page_digest(job + job_url, job + update_nr, job + update_stamp,
              job + website_update_header_size, length, digest);
  return std::memcmp(digest, job + update_digest, 16) == 0;
}

}  // namespace

// Reads the last row in the order of nr. The 0 for an empty table makes the first page put here
// number 1.
int64_t highest_website_page() {
  uint8_t row[wsbu_row_size] = {};
  if (!find_row(page_table(), row, sizeof row, search_last, "nr")) return 0;
  return get_i64le(row + wsbu_nr);
}

void delete_website_page(const uint8_t* url_row) {
  int64_t nr = get_i64le(url_row + wsbu_nr);
  std::vector<uint8_t> part(wsbc_row_size, 0);
  put_i64le(part.data() + wsbc_nr, nr);
  // The search starts at part 0 of the number and leaves each row it finds in the buffer, so after
  // a delete it goes on from that key. It ends at the first part of another number or at the end
  // of the table.
  while (find_row(part_table(), part.data(), part.size(), search_greater_or_equal, "PRIMARY") &&
         get_i64le(part.data() + wsbc_nr) == nr) {
    delete_row(part_table(), part.data(), part.size(), "PRIMARY");
  }
  delete_row(page_table(), url_row, wsbu_row_size, "url");
}

int32_t treat_request_get_website_page_info(uint8_t channel, uint32_t session,
                                            const uint8_t* job) {
  // Stays zero after the type when the url is not stored, which is how the asker learns that there
  // is no page.
  uint8_t out[page_info_size] = {};
  put_u32le(out, EVENT_TYPE_GET_WEBSITE_PAGE_INFO);
  {
    server_transaction transaction;
    uint8_t row[wsbu_row_size];
    if (find_page(job + job_url, row)) {
      std::memcpy(out + event_get_website_page_info::nr, row + wsbu_nr, 8);
      std::memcpy(out + event_get_website_page_info::stamp, row + wsbu_stamp, 8);
      std::memcpy(out + event_get_website_page_info::length, row + wsbu_length, 4);
    }
  }
  reply(channel, session, out, sizeof out);
  return 0;
}

int32_t treat_request_put_website_page(uint8_t channel, uint32_t session, uint32_t size,
                                       const uint8_t* job) {
  // Comes before the digest check, so that up to 15 MiB are not hashed for a session that may not
  // store anything.
  if (!is_admin_request(session)) {
    write_trace("warning: website page refused: session=%d is no administrator\n",
                int32_t(session));
    return -1;
  }
  if (!put_is_sound(size, job)) {
    write_trace("warning: website page refused: wrong size or digest\n");
    return -1;
  }
  const uint8_t* url = job + job_url;
  uint32_t length = get_u32le(job + put_length);
  int64_t nr = 0;
  {
    server_transaction transaction;
    nr = highest_website_page();
    // A peer's update may have taken the last page number.
    if (nr == INT64_MAX) {
      write_trace("warning: website page refused: no page number is left\n");
      // The job itself was sound, so this returns 0 and not the -1 that drops the connection.
      return 0;
    }
    // A replaced page moves up as well: if the highest is 7 and page 3 is put again, it becomes 8,
    // and peers that already hold 7 will fetch it.
    ++nr;
    uint8_t row[wsbu_row_size];
    // Storing an unchanged page again would give it a new number and make peers copy it once more.
    if (find_page(url, row) && std::memcmp(row + wsbu_stamp, job + put_stamp, 8) == 0 &&
        get_u32le(row + wsbu_length) == length)
      return 0;
    replace_page(url, nr, job + put_stamp, job + website_put_header_size, length);
  }
  write_trace("info: website page nr=%d stored, %u bytes, url=%s\n", nr, length, url_text(url));
  uint8_t out[put_reply_size] = {};
  put_u32le(out, EVENT_TYPE_PUT_WEBSITE_PAGE);
  reply(channel, session, out, sizeof out);
  return 0;
}

int32_t treat_request_get_website_update(uint8_t channel, uint32_t session, const uint8_t* job) {
  std::vector<uint8_t> out;
  {
    server_transaction transaction;
    uint8_t row[wsbu_row_size] = {};
    std::memcpy(row + wsbu_nr, job + update_asked_nr, 8);
    // Strictly greater: with 3, 5 and 9 stored, an asker at 5 gets 9. Gaps are normal, since
    // replacing a page gives up its old number. An asker that is up to date gets no reply.
    if (!find_row(page_table(), row, sizeof row, search_greater, "nr")) return 0;
    uint32_t length = get_u32le(row + wsbu_length);
    // Checked before the buffer is sized from it; the receiving side refuses longer content as
    // well.
    if (length > website_max_content) program_error("a stored website page is too long");
    out.assign(website_update_header_size + size_t(length), 0);
    read_content(row, out.data() + website_update_header_size);
    put_u32le(out.data(), EVENT_TYPE_GET_WEBSITE_UPDATE);
    std::memcpy(out.data() + job_url, row + wsbu_url, website_url_size);
    std::memcpy(out.data() + update_nr, row + wsbu_nr, 8);
    std::memcpy(out.data() + update_stamp, row + wsbu_stamp, 8);
    put_u32le(out.data() + update_length, length);
    // Must come last, because it hashes the url, number, stamp and content already placed in the
    // job.
    page_digest(out.data() + job_url, out.data() + update_nr, out.data() + update_stamp,
                out.data() + website_update_header_size, length, out.data() + update_digest);
  }
  reply(channel, session, out.data(), uint32_t(out.size()));
  return 0;
}

int32_t treat_event_get_website_update(uint8_t, uint32_t, uint32_t size,
                                       const uint8_t* job) {
  if (!update_is_sound(size, job)) {
    write_trace("warning: website update refused: wrong size or digest\n");
    return -1;
  }
  const uint8_t* url = job + job_url;
  int64_t nr = get_i64le(job + update_nr);
  uint32_t length = get_u32le(job + update_length);
  {
    server_transaction transaction;
    int64_t highest = highest_website_page();
    // Asking by highest number works only if copies arrive in rising order. With 9 stored, 12 is
    // taken and 9 or less is refused; with an empty table, 0 and negative numbers are refused.
    if (nr <= highest) {
      write_trace("warning: website update nr=%d refused: not above nr=%d\n", nr, highest);
      return -1;
    }
    replace_page(url, nr, job + update_stamp, job + website_update_header_size, length);
  }
  write_trace("info: website page nr=%d copied, %u bytes, url=%s\n", nr, length, url_text(url));
  // Reached only once the page is stored; a refused update leaves the cycle unmarked.
  note_peer_website_change();
  return 0;
}

}  // namespace tavrin
