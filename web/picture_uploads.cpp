/*
 * Takes a picture posted from a form through an hourly quota, a temporary file, checking and
 * recompression, and storage, then answers with a small script page that hands the result to the
 * window that opened it. upload_picture runs these steps in order and stops at the first one that
 * fails, sometimes with an error page. Storage happens in one transaction that is over before the
 * answer is sent. The upload times per address are kept in memory between requests and are shared
 * by the connection threads under counts_lock.
 */
#include "web/picture_uploads.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/texture_preparation.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "server/core/tables/layout_forum.h"
#include "tcpip/tcp_blocks.h"
#include "web/action_parameters.h"
#include "web/forum_model.h"
#include "web/handler_state.h"
#include "web/page_buffer.h"
#include "web/page_pieces.h"
#include "web/post_part_files.h"
#include "web/web_clock.h"

namespace tavrin {

namespace {

constexpr uint32_t send_seconds = 6;
constexpr size_t side_capacity = 64;
constexpr uint64_t filetime_hour = 36000000000ull;

constexpr char too_large_page[] =
    "<html><head><title>ERROR</title></head><body><h1>too large</h1></body></html>";
constexpr char illegal_image_page[] =
    "<html><head><title>ERROR</title></head><body><h1>illegal image</h1></body></html>";
constexpr char too_many_page[] =
    "<html><head><title>ERROR</title></head><body><h1>too many uploads</h1></body></html>";

// Upload times per address within the last hour.
std::mutex counts_lock;
// New times go to the back, so the oldest is at the front and expiry only needs to pop there.
std::map<std::array<uint8_t, 16>, std::deque<uint64_t>> upload_times;  // guarded by counts_lock

std::array<uint8_t, 16> address_key(uint32_t handler) {
  std::array<uint8_t, 16> key;
  std::memcpy(key.data(), handler_state(handler).remote_address.bytes, 16);
  return key;
}

// Drops times that are an hour or more old, then compares what is left with the limit: 29 recent
// uploads pass, 30 do not. Nothing is recorded here; count_upload does that once the picture is
// stored, so refused pictures cost no quota.
bool may_upload(uint32_t handler) {
  uint64_t now = web_filetime();
  std::lock_guard<std::mutex> guard(counts_lock);
  auto found = upload_times.find(address_key(handler));
  if (found == upload_times.end()) return true;
  std::deque<uint64_t>& times = found->second;
  while (!times.empty() && times.front() + filetime_hour <= now) times.pop_front();
  // An address without recent uploads leaves the map, so it does not hold an empty list for it.
  if (times.empty()) {
    upload_times.erase(found);
    return true;
  }
  return times.size() < uploads_per_address_hour;
}

void count_upload(uint32_t handler) {
  std::lock_guard<std::mutex> guard(counts_lock);
  // The index operator creates the list again when may_upload found none or erased it.
  upload_times[address_key(handler)].push_back(web_filetime());
}

void send_text(tcp_handler& connection, str_desc text) { CS_write(connection, text, send_seconds); }

bool starts_with_bytes(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> head) {
  if (bytes.size() < head.size()) return false;
  return std::equal(head.begin(), head.end(), bytes.begin());
}

// The transaction object lives until the return, so expiry, picture and link share one
// transaction, and no database work is pending when the answer goes out.
uint64_t store_upload(uint32_t handler, const std::vector<uint8_t>& bytes) {
  web_transaction transaction;
  expire_oldest_upload();
  signature sig = store_forum_image(bytes.size(), bytes.data());
  return insert_upload_link(sig, handler_state(handler).user_number);
}

// A side text starting with '1' sets the opener's oCol value and the background of oDiv; anything
// else, including an empty text, replaces the opener's selection with an image tag. For seq 57 and
// 640 x 480 that tag is "<IMG src=/img/57.jpg width=640 height=480>".
void send_answer(uint32_t handler, tcp_handler& connection, str_desc side, uint64_t seq,
                 uint32_t width, uint32_t height) {
  std::string url = "/img/" + std::to_string(seq) + ".jpg";
  page_buffer page;
  if (!side.empty() && side[0] == '1') {
    page.append(
        "<!DOCTYPE html><head><script>function ld() {  opener.oDiv.focus();  "
        "opener.oCol.value = '" + std::to_string(seq) +
        "';  opener.oDiv.style.cssText = 'background-image:url(" + url +
        ")';  window.close(); } </script></head><body onload=ld()>");
  } else {
    page.append(
        "<!DOCTYPE html><head><script>function createFragment(htmlStr) { var frag = "
        "document.createDocumentFragment(),  temp = document.createElement('div'); "
        "temp.innerHTML = htmlStr; while(temp.firstChild)  { frag.appendChild(temp.firstChild); "
        "} return frag; } function ld() {  opener.oDiv.focus();  var sel = "
        "opener.getSelection();  if (sel!=null)  {   var rng = sel.getRangeAt(0);   if "
        "(rng!=null){ rng.deleteContents(); rng.insertNode(createFragment('<IMG src=" + url +
        " width=" + std::to_string(width) + " height=" + std::to_string(height) +
        ">')); opener.getSelection().removeAllRanges(); }  } window.close(); } "
        "</script></head><body onload=ld()>");
  }
  write_page_footer(handler, page);
  send_page(connection, page);
}

}  // namespace

void upload_picture(uint32_t handler, tcp_handler& connection, const http_request& request) {
  if (!may_upload(handler)) return send_text(connection, too_many_page);
  std::string file_name = handler_file_name("tf", handler);
  if (copy_post_parameter_to_file(request, "thefile", file_name) != 0) return;
  std::vector<uint8_t> bytes;
  temporary_file_read read = take_temporary_file(file_name, upload_file_limit, bytes);
  if (read == temporary_file_read::too_large) return send_text(connection, too_large_page);
  if (read != temporary_file_read::done) return;
  if (!prepare_uploaded_picture(bytes)) return send_text(connection, illegal_image_page);
  uint32_t width, height;
  // Measured after preparation, because the bytes may have been replaced: a 5000 x 2000 photo
  // stored as JPEG is announced as 2500 x 1000.
  if (!get_picture_size(bytes, width, height)) return;
  std::string side = post_text(request, "side", side_capacity);
  uint64_t seq = store_upload(handler, bytes);
  count_upload(handler);
  send_answer(handler, connection, side, seq, width, height);
}

bool prepare_uploaded_picture(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 3) return false;
  uint32_t width, height;
  if (!get_picture_size(bytes, width, height)) return false;
  // The 64-bit product matters: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit. The
  // test comes before decoding, so an oversized picture is never unpacked.
  if (uint64_t(width) * height > upload_pixel_limit) return false;
  rgba_image picture;
  if (load_image_from_memory(bytes.data(), bytes.size(), picture) < 0) return false;
  // Only a picture that is too wide or too high goes to fit_size, which would enlarge a smaller
  // one.
  if (picture.width > upload_max_width || picture.height > upload_max_height) {
    uint32_t w = picture.width, h = picture.height;
    fit_size(w, h);
    if (resize_image(picture, w, h, false) < 0) return false;
  }
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = upload_jpeg_quality;
  std::optional<std::vector<uint8_t>> jpeg;
  if (save_image(picture, options, jpeg) < 0 || !jpeg) return false;
  // The first three bytes decide the format. A small original is kept as it came, even beyond 2500
  // x 2000, but only after decoding and JPEG encoding have succeeded.
  bool small_gif = starts_with_bytes(bytes, {'G', 'I', 'F'}) && bytes.size() <= kept_gif_limit;
  bool small_png = starts_with_bytes(bytes, {0x89, 'P', 'N'}) && bytes.size() <= kept_png_limit;
  if (small_gif || small_png) return true;
  if (jpeg->size() <= bytes.size()) bytes = std::move(*jpeg);
  return true;
}

// Cross products compare the proportions without rounding. 5000 x 1000 gives 10000000 > 2500000,
// so the width becomes 2500 and the height 1000 * 2500 / 5000 = 500. A 10000 x 1 strip would
// truncate to height 0 and gets 1.
void fit_size(uint32_t& width, uint32_t& height) {
  if (width == 0 || height == 0) return;
  uint64_t w = width, h = height;
  if (w * upload_max_height > h * upload_max_width) {
    height = uint32_t(std::max<uint64_t>(1, h * upload_max_width / w));
    width = upload_max_width;
  } else {
    width = uint32_t(std::max<uint64_t>(1, w * upload_max_height / h));
    height = upload_max_height;
  }
}

bool get_picture_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height) {
  if (bytes.size() > UINT32_MAX) return false;
  image_handle record;
  if (open_image_file(record, bytes.data(), uint32_t(bytes.size())) < 0) return false;
  // Starting from zero makes the final test fail if get_image_info leaves the sizes untouched.
  width = height = 0;
  get_image_info(record, width, height);
  close_image(record);
  return width > 0 && height > 0;
}

void expire_oldest_upload() {
  uint8_t row[forum_link_row_size] = {};
  if (!find_row(server_tables[table_forum_link], row, sizeof row, search_first, "link")) return;
  // The "link" key begins with typ, so the first row is the oldest upload only if its typ says so;
  // otherwise nothing is removed.
  if (row[forum_link_typ] != forum_link_upload) return;
  uint64_t stamp = get_u64le(row + forum_link_link);
  if (stamp + upload_lifetime >= web_filetime()) return;
  delete_forum_link(row);
}

uint64_t insert_upload_link(const signature& sig, int64_t user) {
  uint8_t link[forum_link_row_size] = {};
  link[forum_link_typ] = forum_link_upload;
  std::memcpy(link + forum_link_sig, sig.bytes, 16);
  put_i64le(link + forum_link_user, user);
  // Two uploads within one clock step get neighbouring stamps: the "link"
  // key (typ, stamp, nr) stays unique.
  uint8_t probe[forum_link_row_size];
  for (uint64_t stamp = web_filetime();; ++stamp) {
    put_u64le(link + forum_link_link, stamp);
    // find_row takes the key from its buffer and puts the found row there, so a copy protects the
    // link being built.
    std::memcpy(probe, link, sizeof probe);
    if (!find_row(server_tables[table_forum_link], probe, sizeof probe, search_equal, "link"))
      break;
  }
  return insert_forum_link(link);
}

void reset_upload_counts() {
  std::lock_guard<std::mutex> guard(counts_lock);
  upload_times.clear();
}

}  // namespace tavrin
