/*
 * Receives dropped items whose container is cached and parks the others until it arrives. A parked
 * entry holds the whole transfer record and its target, so complete_pending_drops can later make
 * the same receive_simple_item call that drop_transfer_record makes at once for a cached
 * container.
 */
#include "inventory/pending_downloads.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/bytes.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/layout_inventory_item.h"
#include "inventory/layout_item_transfer.h"
#include "inventory/server_items.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

namespace {

constexpr uint8_t containers_channel = 6;
constexpr uint32_t skin_delay_downloading_ms = 8000;

using entry_bytes = std::array<uint8_t, pending_download_entry::size>;

std::mutex queue_lock;
std::vector<entry_bytes> queue;  // guarded by queue_lock

void request_container(uint8_t kind, const uint8_t* signature) {
  std::array<uint8_t, request_load_containers::head_size + container_request_entry::size> job{};
  put_u32le(job.data(), request_load_containers::code);
  job[request_load_containers::tag] = pending_downloads_requester;
  uint8_t* entry = job.data() + request_load_containers::head_size;
  entry[container_request_entry::kind] = kind;
  entry[container_request_entry::level] = highest_cached_level;
  std::memcpy(entry + container_request_entry::signature, signature, 16);
  client_send_server_job(containers_channel, job.data(), uint32_t(job.size()));
}

bool waits_for(const entry_bytes& e, uint8_t kind, const uint8_t* signature) {
  const uint8_t* record = e.data() + pending_download_entry::record;
  return record[item_transfer_record::kind] == kind &&
         std::memcmp(record + item_transfer_record::sign, signature, 16) == 0;
}

}  // namespace

bool drop_transfer_record(const uint8_t record[76], int64_t target) {
  namespace r = item_transfer_record;
  const uint8_t kind = record[r::kind];
  // An animation with an all-zero signature has no container to wait for and is received at once.
  // The lambda runs for animations only.
  const bool nothing_to_fetch = kind == item_animation && [&] {
    for (int i = 0; i < 16; ++i)
      if (record[r::sign + i]) return false;
    return true;
  }();
  if (nothing_to_fetch || cached_item_content(kind, record + r::sign)) {
    receive_simple_item(record, target);
    return false;
  }
  entry_bytes entry{};
  std::memcpy(entry.data() + pending_download_entry::record, record, r::size);
  put_i64le(entry.data() + pending_download_entry::target, target);
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    // Queued before the request goes out, so that a quick reply on another thread already finds
    // the record.
    queue.push_back(entry);
  }
  request_container(kind, record + r::sign);
  // A texture with its notice flag set gets the long skin delay while its container is on the way.
  if (kind == item_texture && record[r::notice_flag]) set_skin_send_delay(skin_delay_downloading_ms);
  return true;
}

uint32_t pending_download_count() {
  std::lock_guard<std::mutex> hold(queue_lock);
  return uint32_t(queue.size());
}

void complete_pending_drops(uint8_t kind, const uint8_t signature[16]) {
  std::vector<entry_bytes> arrived;
  bool emptied = false;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    // Every match is taken, since several records may wait for the same container; erase gives the
    // next position, so only the other branch advances.
    for (auto at = queue.begin(); at != queue.end();) {
      if (waits_for(*at, kind, signature)) {
        arrived.push_back(*at);
        at = queue.erase(at);
      } else {
        ++at;
      }
    }
    // Requires that something arrived, so a container nobody waited for does not report an empty
    // queue as finished downloads.
    emptied = !arrived.empty() && queue.empty();
  }
  for (const entry_bytes& e : arrived)
    receive_simple_item(e.data() + pending_download_entry::record,
                        get_i64le(e.data() + pending_download_entry::target));
  // Sent after the loop, so the window hears of the end only once the arrived items have been
  // received.
  if (emptied) client_note_dialog(inventory_window_dialog, downloads_done_value);
}

void clear_pending_downloads() {
  std::lock_guard<std::mutex> hold(queue_lock);
  queue.clear();
}

}  // namespace tavrin
