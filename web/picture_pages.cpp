/*
 * Answers picture and stored-page requests from the database. A path is sorted by its length into
 * photo or forum picture; photos are turned into PNG where needed, while forum pictures and stored
 * pages are joined from numbered parts. The serving functions read inside a short transaction and
 * send after it has ended, so a slow connection does not hold it open. When something is missing
 * or refused they write nothing to the connection.
 */
#include "web/picture_pages.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/hex_text.h"
#include "foundation/trace.h"
#include "images/container_blob.h"
#include "images/container_picture.h"
#include "images/texture_preparation.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "server/services/website_pages.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"
#include "server/world/containers.h"
#include "tcpip/tcp_blocks.h"
#include "web/handler_state.h"
#include "web/picture_links.h"
#include "web/portal_pages.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

constexpr size_t smallest_picture_blob = 17;
constexpr uint32_t stored_page_bytes_per_second = 16000;
constexpr char img_prefix[] = "/img/";
// Leaves out the terminating zero, which sizeof counts, so the result is 5.
constexpr size_t img_prefix_size = sizeof img_prefix - 1;
constexpr size_t photo_path_size = 41;  // "/img/", 32 digits, a 4-character extension

bool is_png_file(const uint8_t* data, size_t size) {
  static const uint8_t magic[4] = {0x89, 'P', 'N', 'G'};
  return size >= 4 && std::memcmp(data, magic, 4) == 0;
}

str_desc bytes_text(const std::vector<uint8_t>& bytes) {
  return str_desc(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// "/img/<digits>.jpg" with a number that fits 64 bits.
bool parse_forum_image_path(str_desc path, uint64_t& seq) {
  // The prefix is skipped without being compared, so the caller has to pass a path that begins
  // with it.
  str_desc rest = path.substr(img_prefix_size);
  size_t dot = rest.find('.');
  if (dot == 0 || dot == str_desc::npos || rest.substr(dot) != ".jpg") return false;
  uint64_t value = 0;
  for (size_t i = 0; i < dot; ++i) {
    char c = rest[i];
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    // Checks before multiplying, so the value cannot wrap. At 1844674407370955161 a further 5
    // still gives the largest 64-bit number, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  seq = value;
  return true;
}

// The signature of the forum picture the web user may see, or false.
bool forum_image_for(uint32_t handler, uint64_t seq, std::string& bytes) {
  // Fills bytes with the whole picture, not just its signature. The conditions for uploads and
  // message pictures match those of read_usable_forum_link in web/picture_links.cpp, so keep the
  // two in step.
  uint8_t row[forum_link_row_size] = {};
  put_u64le(row + forum_link_seq, seq);
  if (!find_row(server_tables[table_forum_link], row, sizeof row, search_equal, "seq"))
    return false;
  bool allowed = false;
  if (row[forum_link_typ] == forum_link_upload)
    allowed = get_i64le(row + forum_link_user) == handler_state(handler).user_number;
  else if (row[forum_link_typ] == forum_link_message)
    allowed = may_view_link_panel(handler, get_u32le(row + forum_link_link),
                                  get_u32le(row + forum_link_topic));
  if (!allowed) return false;
  std::optional<std::string> picture = read_forum_image(row + forum_link_sig);
  if (!picture) {
    write_trace("web: forum picture %u has a missing page\n", seq);
    return false;
  }
  bytes = std::move(*picture);
  return true;
}

}  // namespace

// Each byte gives two digits, the high half first: 0xA7 becomes "a7".
std::string signature_hex(const uint8_t signature[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    out += digits[signature[i] >> 4];
    out += digits[signature[i] & 15];
  }
  return out;
}

// Yields the picture's file bytes, or nothing when the blob is too short, has another format or
// does not decode. The size test has to come first because the header fields are read straight
// from the blob.
std::optional<std::vector<uint8_t>> container_to_png(const std::vector<uint8_t>& blob) {
  if (blob.size() < smallest_picture_blob) return std::nullopt;
  const uint8_t* header = blob.data();
  if (blob_format_of(header) != blob_picture_format) return std::nullopt;
  const uint8_t* data = header + container_blob_header_size;
  size_t size = blob.size() - container_blob_header_size;
  uint8_t option = header[blob_encoder_option];
  // Content already encoded is passed on without its header when the option is 0 or the data
  // starts like a PNG file. Everything else is unpacked to pixels and saved again.
  if (header[blob_encoded] == 1 && (option == 0 || is_png_file(data, size)))
    return std::vector<uint8_t>(data, data + size);
  rgba_image picture;
  if (unpack_container_blob(blob.data(), blob.size(), picture) != 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> png;
  if (save_image_as_png(picture, option, png) != 0) return std::nullopt;
  return png;
}

void serve_photo_picture(tcp_handler& connection, const uint8_t signature[16]) {
  std::vector<uint8_t> blob;
  {
    // The block ends the transaction before the decoding and the send, which work on the copied
    // blob alone.
    web_transaction transaction;
    if (get_container_info(signature, photo_container_kind))
      blob = retrieve_container(photo_container_kind, signature, 0);
  }
  if (blob.empty()) return;
  std::optional<std::vector<uint8_t>> png = container_to_png(blob);
  if (!png) {
    write_trace("web: photo %s is not a picture that decodes (%u bytes)\n",
                signature_hex(signature), uint32_t(blob.size()));
    return;
  }
  CS_write(connection, bytes_text(*png), picture_send_seconds);
}

std::optional<std::string> read_forum_image(const uint8_t signature[16]) {
  std::vector<uint8_t> row(forum_image_row_size, 0);
  std::string bytes;
  uint32_t size = 0;
  // The size is known only after page 0 has been read, so the first pass is forced. A picture of
  // two and a half pages takes three rows, the last one in part.
  for (uint32_t page = 0; page == 0 || bytes.size() < size; ++page) {
    // The search has overwritten the whole row with the previous page, so it is cleared and the
    // key set anew each time.
    std::fill(row.begin(), row.end(), 0);
    std::memcpy(row.data() + forum_image_sig, signature, 16);
    put_u32le(row.data() + forum_image_page, page);
    if (!find_row(server_tables[table_forum_image], row.data(), row.size(), search_equal,
                  "PRIMARY"))
      return std::nullopt;
    if (page == 0) size = get_u32le(row.data() + forum_image_size);
    // Pages have a fixed width; the minimum keeps the unused rest of the last one out of the
    // picture.
    size_t take = std::min<size_t>(forum_image_page_bytes, size - bytes.size());
    bytes.append(reinterpret_cast<const char*>(row.data() + forum_image_bytes), take);
    if (size == 0) break;
  }
  return bytes;
}

void serve_forum_image(uint32_t handler, tcp_handler& connection, uint64_t seq) {
  std::string bytes;
  bool found;
  {
    web_transaction transaction;
    found = forum_image_for(handler, seq, bytes);
  }
  if (found) CS_write(connection, bytes, picture_send_seconds);
}

void serve_picture_path(uint32_t handler, tcp_handler& connection, str_desc path) {
  // A path of this length is treated as a photo and does not fall through when its digits are
  // invalid. No forum picture is lost by that, as its number would need 32 digits and 64 bits hold
  // at most 20.
  if (path.size() == photo_path_size) {
    uint8_t signature[16];
    if (parse_hex_bytes(path.substr(img_prefix_size, 32), signature, 16))
      serve_photo_picture(connection, signature);
    return;
  }
  uint64_t seq;
  if (parse_forum_image_path(path, seq)) serve_forum_image(handler, connection, seq);
}

std::optional<std::string> read_stored_web_page(str_desc name) {
  uint8_t head[wsbu_row_size] = {};
  // This must precede the copy, which would otherwise run past the url field. The zeroed row pads
  // shorter names for the search.
  if (name.size() > website_url_size) return std::nullopt;
  std::memcpy(head + wsbu_url, name.data(), name.size());
  if (!find_row(server_tables[table_wsbu], head, sizeof head, search_equal, "url"))
    return std::nullopt;
  // This number links the head row to its parts, which are counted from 0. The stored length, not
  // a missing part, ends the loop, so a gap fails the whole page, while a length of 0 gives an
  // empty page.
  int64_t nr = get_i64le(head + wsbu_nr);
  uint32_t total = get_u32le(head + wsbu_length);
  std::string bytes;
  std::vector<uint8_t> part(wsbc_row_size, 0);
  for (uint32_t page = 0; bytes.size() < total; ++page) {
    std::fill(part.begin(), part.end(), 0);
    put_i64le(part.data() + wsbc_nr, nr);
    put_u32le(part.data() + wsbc_part, page);
    if (!find_row(server_tables[table_wsbc], part.data(), part.size(), search_equal, "PRIMARY")) {
      write_trace("web: stored page %s misses its part %u\n", name, page);
      return std::nullopt;
    }
    size_t take = std::min<size_t>(website_part_size, total - bytes.size());
    bytes.append(reinterpret_cast<const char*>(part.data() + wsbc_content), take);
  }
  return bytes;
}

void serve_stored_web_page(tcp_handler& connection, str_desc name) {
  std::optional<std::string> bytes;
  {
    web_transaction transaction;
    bytes = read_stored_web_page(name);
  }
  if (!bytes) return;
  // Allows one second for each full 16000 bytes and one more, so short pages get a second too:
  // 40000 bytes give 2 + 1 = 3.
  CS_write(connection, *bytes, uint32_t(bytes->size() / stored_page_bytes_per_second) + 1);
}

}  // namespace tavrin
