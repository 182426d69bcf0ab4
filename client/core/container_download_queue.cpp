/*
 * Tracks each wanted container from request to arrival. Callers append requests, cancels and
 * promotions to lists guarded by queue_lock_; run_steps sorts them into pending maps, builds at
 * once what the cache already has, and sends the rest in batches. The reply handler stores what
 * arrives and builds what was asked for. The maps and their counters have no lock, so run_steps
 * and the reply handler must run on the same thread. A key is in at most one map at a time, and
 * counts_ follows the map sizes.
 */
#include "client/core/container_download_queue.h"

#include <cstring>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_build_hook.h"
#include "client/core/container_reply_entries.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

std::atomic<bool> channel7_waiting_for_cache{false};

namespace {

// Maps 0 to 2 hold waiting entries, most urgent first; this one holds entries already sent.
constexpr uint32_t in_flight_map = 3;
// A waiting mesh entry with neither of these bits left has no purpose and is removed.
constexpr uint8_t mesh_build_bits = 0x03;

void begin_cache_transaction(const char* who) {
  int32_t rc = db_begin_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error(who);
}

void end_cache_transaction(const char* who) {
  int32_t rc = db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error(who);
}

// The reply handler's begin: announced, so the other cache users do not
// give their slice to it alone.
void begin_announced_transaction() {
  channel7_waiting_for_cache = true;
  begin_cache_transaction("treat_reply_containers_slow() : the cache transaction cannot begin");
  channel7_waiting_for_cache = false;
}

bool other_threads_wait() { return db_lock_waiters() > 1; }

// The mesh bit's serial slot: bit 1 uses slot 1, everything else slot 0.
uint32_t serial_slot(const container_request& request) {
  return request.kind == cached_mesh_kind && request.level == 2 ? 1 : 0;
}

// Wrap-safe: the first serial is newer than the second.
bool serial_newer(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

uint8_t kind_of(const container_key& key) { return key[16]; }

}  // namespace

// The kind is part of the key, so one signature under two kinds makes two separate entries.
container_key container_key_of(uint8_t kind, const uint8_t signature[16]) {
  container_key key{};
  std::memcpy(key.data(), signature, 16);
  key[16] = kind;
  return key;
}

// Only mesh_arrived is tested before it is called. A different set of hooks must fill the other
// three, since calling an empty std::function throws.
download_queue_hooks default_download_queue_hooks() {
  download_queue_hooks hooks;
  hooks.world_loading = [] { return is_world_loading(); };
  hooks.loading_radius_growing = [] { return is_loading_radius_growing(); };
  hooks.build = [](uint8_t kind, uint8_t level, const uint8_t signature[16]) {
    build_cached_container(kind, level, signature);
  };
  hooks.mesh_arrived = [](const uint8_t signature[16]) { object_editor_mesh_arrived(signature); };
  return hooks;
}

container_download_queue::container_download_queue(download_queue_hooks hooks) : hooks_(std::move(hooks)) {}

container_request container_download_queue::next_request(uint8_t kind, uint8_t level, uint8_t queue,
                                                          const uint8_t signature[16]) {
  container_request request;
  request.kind = kind;
  request.level = level;
  request.queue = queue;
  // Requests and cancels travel in separate lists, so their order is known only from this shared
  // serial. The first one is 1; serve_cancel_queue writes 0 into a slot whose request was
  // withdrawn.
  request.serial = serial_.fetch_add(1) + 1;
  std::memcpy(request.signature, signature, 16);
  return request;
}

// The entry goes to the cancel list: it withdraws an earlier request for the same container.
// Nothing is recorded while the world is not loading.
void container_download_queue::queue_container_request(uint8_t kind, uint8_t level,
                                                        const uint8_t signature[16]) {
  if (!hooks_.world_loading()) return;
  container_request request = next_request(kind, level, 0, signature);
  std::lock_guard<std::mutex> hold(queue_lock_);
  cancels_.push_back(request);
  cancel_waiting_ = true;
}

void container_download_queue::queue_container_request_kind(uint8_t queue, const uint8_t signature[16],
                                                             uint8_t level, uint8_t kind) {
  // The number indexes both the lists and the pending maps; 3 would be the in-flight map, so
  // larger values are ignored.
  if (queue > 2) return;
  container_request request = next_request(kind, level, queue, signature);
  std::lock_guard<std::mutex> hold(queue_lock_);
  priority_[queue].push_back(request);
  priority_waiting_ = true;
}

// Only kind and signature matter here; the level and queue given to next_request are not read when
// the promotion is served.
void container_download_queue::queue_promotion(uint8_t kind, const uint8_t signature[16]) {
  container_request request = next_request(kind, 0, 1, signature);
  std::lock_guard<std::mutex> hold(queue_lock_);
  promotions_.push_back(request);
  promotion_waiting_ = true;
}

// The order matters. Requests enter the maps first, so that cancels and promotions queued after
// them find their entries; the batch goes last, so cancelled entries are not sent and promoted
// ones go out earlier. While the world is not loading, everything stays queued.
void container_download_queue::run_steps() {
  if (!hooks_.world_loading()) return;
  serve_priority_queues();
  serve_cancel_queue();
  serve_promotion_queue();
  send_slow_container_batch();
}

// A mesh level is a set of bits that adds up: 1 and then 2 gives 3. For other kinds the latest
// level replaces the earlier one. The serial is kept per slot, so that a cancel is compared with
// the request it concerns.
void container_download_queue::merge(pending_container& entry, const container_request& request) const {
  if (request.kind == cached_mesh_kind)
    entry.level = uint8_t(entry.level | request.level);
  else
    entry.level = request.level;
  entry.serial[serial_slot(request)] = request.serial;
}

// The two maps must differ, or the erase would lose the entry. The iterator is dead afterwards.
void container_download_queue::move_entry(uint32_t from, uint32_t to, pending_map::iterator at) {
  maps_[to][at->first] = at->second;
  maps_[from].erase(at);
  --counts_[from];
  ++counts_[to];
}

void container_download_queue::serve_request(const container_request& request) {
  const bool cached = request.kind == cached_picture_kind
                          ? is_picture_level_cached(request.signature, request.level)
                          : is_container_cached(request.kind, request.signature, false);
  // Cached content is built right away and never enters the maps.
  if (cached) {
    hooks_.build(request.kind, request.level, request.signature);
    return;
  }
  const container_key key = container_key_of(request.kind, request.signature);
  for (uint32_t j = 0; j < 4; ++j) {
    auto found = maps_[j].find(key);
    if (found == maps_[j].end()) continue;
    merge(found->second, request);
    // An entry only moves towards more urgent maps: one in map 2 requested with queue 0 moves to
    // 0, while one in map 0 requested with queue 2 stays. An entry in flight is not sent again;
    // the merged level is used when it arrives.
    if (j != in_flight_map && request.queue < j) move_entry(j, request.queue, found);
    return;
  }
  pending_container entry;
  merge(entry, request);
  maps_[request.queue][key] = entry;
  ++counts_[request.queue];
}

void container_download_queue::serve_priority_queues() {
  // The flag is cleared before the lists are read. A request added later sets it again, so at
  // worst the next pass finds nothing to do, and no request is left behind unnoticed.
  if (!priority_waiting_.exchange(false)) return;
  begin_cache_transaction("serve_priority_queues() : the cache transaction cannot begin");
  for (;;) {
    container_request request;
    {
      // The lock covers only the removal of one request, so callers are not held up by the
      // database work that follows.
      std::lock_guard<std::mutex> hold(queue_lock_);
      fifo* source = nullptr;
      // The search restarts at list 0 for each request, so an urgent one that arrives meanwhile
      // overtakes the rest.
      for (fifo& q : priority_)
        if (!q.empty()) {
          source = &q;
          break;
        }
      if (!source) break;
      request = source->front();
      source->pop_front();
    }
    serve_request(request);
    yield_to_database_waiters("serve_priority_queues() : the cache transaction cannot end or begin");
  }
  end_cache_transaction("serve_priority_queues() : the cache transaction cannot end");
}

void container_download_queue::serve_cancel_queue() {
  if (!cancel_waiting_.exchange(false)) return;
  fifo cancels;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    cancels.swap(cancels_);
  }
  for (const container_request& cancel : cancels) {
    const container_key key = container_key_of(cancel.kind, cancel.signature);
    // Entries in flight are not searched: what was already asked of the server still arrives and
    // is built.
    for (uint32_t j = 0; j < in_flight_map; ++j) {
      auto found = maps_[j].find(key);
      if (found == maps_[j].end()) continue;
      pending_container& entry = found->second;
      const uint32_t slot = serial_slot(cancel);
      // A request made after the cancel wins. Request 5 and cancel 6 removes the entry; cancel 6
      // and request 7 keeps it. The signed difference also works across the wrap: 2 is newer than
      // 4294967295, the difference being 3.
      if (!serial_newer(cancel.serial, entry.serial[slot])) break;
      if (cancel.kind == cached_mesh_kind) {
        if (!(entry.level & cancel.level)) break;
        entry.serial[slot] = 0;
        // With level 3, cancelling 2 leaves 1 and the entry stays; cancelling 1 as well leaves 0
        // and it is removed. For other kinds one cancel removes the entry whatever its level.
        entry.level = uint8_t(entry.level & ~cancel.level);
        if (entry.level & mesh_build_bits) break;
      }
      maps_[j].erase(found);
      --counts_[j];
      break;
    }
  }
}

void container_download_queue::serve_promotion_queue() {
  if (!promotion_waiting_.exchange(false)) return;
  fifo promotions;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    promotions.swap(promotions_);
  }
  for (const container_request& promotion : promotions) {
    // Only the least urgent map is searched; an entry that is elsewhere or unknown is left as it
    // is.
    auto found = maps_[2].find(container_key_of(promotion.kind, promotion.signature));
    if (found != maps_[2].end()) move_entry(2, 1, found);
  }
}

// Takes the entries of pending map `pass` into the request while it has
// room: 9000 entries, and (passes 1 and 2) fewer than 100 in flight.
bool container_download_queue::collect_download_requests(uint32_t pass, std::vector<uint8_t>& job,
                                                         uint32_t& count) {
  pending_map& map = maps_[pass];
  for (auto at = map.begin(); at != map.end();) {
    if (count >= download_batch_limit) return false;
    // Pass 0 ignores this limit but counts towards it: if it brings the number in flight to 120,
    // passes 1 and 2 add nothing until replies bring it below 100.
    if (pass != 0 && in_flight_ >= download_in_flight_limit) return false;
    uint8_t entry[container_request_entry::size] = {};
    const uint8_t kind = kind_of(at->first);
    entry[container_request_entry::kind] = kind;
    // The build bits of a mesh mean nothing to the request; they stay in the entry and are used on
    // arrival.
    entry[container_request_entry::level] = kind == cached_mesh_kind ? 0 : at->second.level;
    std::memcpy(entry + container_request_entry::signature, at->first.data(), 16);
    job.insert(job.end(), entry, entry + sizeof entry);
    ++count;
    ++in_flight_;
    // Steps on before move_entry erases the entry and invalidates its iterator.
    auto taken = at++;
    move_entry(pass, in_flight_map, taken);
  }
  return true;
}

void container_download_queue::send_slow_container_batch() {
  std::vector<uint8_t> job(request_load_containers_slow::head_size, 0);
  put_u32le(job.data(), REQUEST_TYPE_LOAD_CONTAINERS_SLOW);
  uint32_t count = 0;
  for (uint32_t pass = 0; pass < 3; ++pass) {
    // The least urgent entries wait while the loading radius is still growing.
    if (pass == 2 && hooks_.loading_radius_growing()) break;
    collect_download_requests(pass, job, count);
  }
  if (count == 0) return;
  client_io().put_job(channel_number{7}, connection_number{uint32_t(server_session.load())}, job.data(),
                      uint32_t(job.size()));
}

void container_download_queue::built_on_arrival(uint8_t kind, const uint8_t signature[16]) {
  // The test keeps the counter from passing below zero when more containers arrive than were
  // counted as sent.
  if (in_flight_ > 0) --in_flight_;
  auto found = maps_[in_flight_map].find(container_key_of(kind, signature));
  if (found == maps_[in_flight_map].end()) return;  // already built once
  // Copied out because the erase destroys the entry.
  const uint8_t level = found->second.level;
  maps_[in_flight_map].erase(found);
  --counts_[in_flight_map];
  hooks_.build(kind, level, signature);
}

int32_t container_download_queue::treat_reply_containers_slow(const uint8_t* job, uint32_t size) {
  uint8_t tag = 0;
  std::vector<container_reply_entry_view> entries;
  // A malformed reply is rejected before any transaction begins, so nothing of it reaches the
  // cache.
  if (!read_container_reply(job, size, download_content_limit, "treat_reply_containers_slow", tag, entries))
    return -1;
  begin_announced_transaction();
  for (const container_reply_entry_view& e : entries) {
    cache_container_blob(e.kind, e.signature, e.content, e.length);
    // When others wait, the transaction is closed between two entries, and what is stored so far
    // is complete. If someone still waits after the first sleep, a second one of the same length
    // follows before the lock is taken again.
    if (!other_threads_wait()) continue;
    write_trace("info: cnet7 : give time slice to other thread\n");
    end_cache_transaction("treat_reply_containers_slow() : the cache transaction cannot end");
    sleep_ms(reply_yield_ms);
    if (other_threads_wait()) sleep_ms(reply_yield_ms);
    begin_announced_transaction();
    write_trace("info: cnet7 : continue with this thread\n");
  }
  // What was requested is built from the cache inside the transaction.
  if (tag == 0)
    for (const container_reply_entry_view& e : entries) built_on_arrival(e.kind, e.signature);
  end_cache_transaction("treat_reply_containers_slow() : the cache transaction cannot end");
  // Runs after the transaction has ended, so the receiver is not called while the cache is locked.
  // It covers every mesh in the reply, whatever the tag.
  for (const container_reply_entry_view& e : entries)
    if (e.kind == cached_mesh_kind && hooks_.mesh_arrived) hooks_.mesh_arrived(e.signature);
  return 0;
}

container_download_queue& download_queue() {
  static container_download_queue queue(default_download_queue_hooks());
  return queue;
}

int32_t treat_reply_containers_slow(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  return download_queue().treat_reply_containers_slow(job, size);
}

// The index must be 0 to 2. Requests already moved to a pending map do not count, and another
// thread may add one as soon as the lock is released.
bool container_download_queue::priority_queue_empty(uint32_t queue) {
  std::lock_guard<std::mutex> hold(queue_lock_);
  return priority_[queue].empty();
}

}  // namespace tavrin
