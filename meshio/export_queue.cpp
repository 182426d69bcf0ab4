/*
 * Holds mesh exports back until the containers they need have been found in the cache or settled
 * as not needed. queue_mesh_export appends a job to the waiting queue, and
 * resolve_export_dependencies works on the front job only, requesting what is missing and moving a
 * complete job to the ready queue for a new export thread. An arrival sets its items back to
 * wanted and resolves again, while a watch thread drops a front job whose containers take too
 * long. Both queues are touched only inside an export_transaction; requests, messages and thread
 * starts come after it has ended.
 */
#include "meshio/export_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/trace.h"
#include "images/container_blob.h"
#include "meshio/export_front.h"
#include "meshio/export_services.h"
#include "mesh/mesh_blob.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

namespace {

// A job with what the queue keeps about it: the items still pending and
// when each asked item was asked for.
struct queued_export {
  export_job job;
  // Counts items that are wanted or requested. New items join when first looked at, so 0 means
  // complete only after work_on_first_job has run.
  uint32_t pending = 0;
  // Runs index for index with job.items, so whatever appends an item must append an entry here.
  std::vector<uint64_t> asked_at;  // per item, for items in state 2
};

std::deque<queued_export> waiting_queue;
std::deque<export_job> ready_queue;
std::atomic<bool> watch_running{false};

// The queues' lock: one client-cache transaction.
class export_transaction {
 public:
  export_transaction() { current_export_services().begin_transaction(); }
  ~export_transaction() { current_export_services().end_transaction(); }
  export_transaction(const export_transaction&) = delete;
  export_transaction& operator=(const export_transaction&) = delete;
};

bool key_is_zero(const export_key& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

// A picture counts only when its full level is there.
bool usable_container(uint8_t kind, const std::vector<uint8_t>& bytes) {
  if (kind != export_item_texture) return true;
  // The size is tested first, as the level bytes are read from the header. A picture that fails is
  // requested as if it were absent.
  return bytes.size() >= container_blob_header_size && bytes[blob_full_level] <= bytes[blob_level];
}

bool has_texture_item(const export_job& job, const uint8_t* key) {
  for (const export_item& item : job.items)
    if (item.kind == export_item_texture && std::memcmp(item.key.data(), key, 16) == 0) return true;
  return false;
}

void add_mesh_textures(queued_export& q, const std::vector<uint8_t>& mesh) {
  if (mesh.size() > UINT32_MAX) return;
  // Read out before the loop because mesh is a container inside q.job.items, and push_back may
  // move those items and leave the reference dangling.
  const std::vector<uint8_t> keys = mesh_blob_texture_list(mesh.data(), uint32_t(mesh.size()));
  for (size_t at = 0; at + 16 <= keys.size(); at += 16) {
    if (has_texture_item(q.job, keys.data() + at)) continue;
    export_item item;
    item.kind = export_item_texture;
    std::memcpy(item.key.data(), keys.data() + at, 16);
    q.job.items.push_back(std::move(item));
    q.asked_at.push_back(0);
  }
}

std::vector<uint8_t> request_head() {
  std::vector<uint8_t> job(request_load_containers::head_size, 0);
  put_u32le(job.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  job[request_load_containers::tag] = export_request_tag;
  return job;
}

void append_request_entry(std::vector<uint8_t>& job, const export_item& item) {
  uint8_t entry[container_request_entry::size] = {};
  entry[container_request_entry::kind] = item.kind;
  entry[container_request_entry::level] = export_full_level;
  std::memcpy(entry + container_request_entry::signature, item.key.data(), 16);
  job.insert(job.end(), entry, entry + sizeof entry);
}

// Moves the first waiting job's items on (the list grows as meshes are
// found); the request jobs for the items that are missing.
std::vector<std::vector<uint8_t>> work_on_first_job(queued_export& q, uint64_t now) {
  const export_services& s = current_export_services();
  std::vector<std::vector<uint8_t>> requests;
  size_t entries = 0;
  // The size is read afresh on each pass, so textures appended by a mesh found here are looked up
  // in the same call.
  for (size_t i = 0; i < q.job.items.size(); ++i) {
    export_item& item = q.job.items[i];
    if (item.state == export_item_new) {
      if (key_is_zero(item.key)) {
        item.state = export_item_nothing;
        continue;
      }
      item.state = export_item_wanted;
      ++q.pending;
    }
    if (item.state != export_item_wanted) continue;
    std::optional<std::vector<uint8_t>> found = s.find_cached(item.kind, item.key);
    if (found && usable_container(item.kind, *found)) {
      item.container = std::move(*found);
      item.state = export_item_loaded;
      --q.pending;
      // This may reallocate the items, so the reference item must not be used afterwards.
      if (item.kind == export_item_mesh) add_mesh_textures(q, q.job.items[i].container);
      continue;
    }
    item.state = export_item_requested;
    q.asked_at[i] = now;
    // Starts a new request whenever the last is full: were the limit 3, seven missing items would
    // go out as 3, 3 and 1.
    if (entries % export_request_entry_limit == 0) requests.push_back(request_head());
    append_request_entry(requests.back(), q.job.items[i]);
    ++entries;
  }
  return requests;
}

void watch_arrivals();

// Starts the watch over asked items unless it runs.
void start_arrival_watch() {
  // Only the caller that turns the flag from false to true starts a thread.
  if (watch_running.exchange(true)) return;
  current_export_services().start_thread(watch_arrivals);
}

void watch_arrivals() {
  for (;;) {
    current_export_services().sleep_ms(1000);
    check_export_arrivals();
    export_transaction lock;
    bool asking = false;
    if (!waiting_queue.empty())
      for (const export_item& item : waiting_queue.front().job.items) asking |= item.state == export_item_requested;
    // The flag is cleared in the same transaction that found nothing asked for. Items become
    // requested only under that lock, and start_arrival_watch follows it, so a later request finds
    // the flag down and starts a new watch.
    if (!asking) {
      watch_running = false;
      return;
    }
  }
}

}  // namespace

bool queue_mesh_export(std::string_view object_name, std::span<const export_part> parts) {
  if (parts.empty()) return false;
  queued_export q;
  // Cut at the first NUL or at 32 bytes, whichever comes first; without a NUL, find gives npos and
  // min leaves 32.
  q.job.object_name = std::string(object_name.substr(0, std::min(object_name.find('\0'), size_t(32))));
  q.job.parts.assign(parts.begin(), parts.begin() + std::ptrdiff_t(std::min(parts.size(), export_part_limit)));
  // One mesh item per kept part, repeated keys included. Textures are appended later, so item i
  // stays the mesh of part i.
  for (const export_part& part : q.job.parts) {
    export_item item;
    item.kind = export_item_mesh;
    item.key = part.mesh_key;
    q.job.items.push_back(std::move(item));
  }
  q.asked_at.assign(q.job.items.size(), 0);
  {
    export_transaction lock;
    waiting_queue.push_back(std::move(q));
  }
  resolve_export_dependencies();
  return true;
}

void resolve_export_dependencies() {
  const export_services& s = current_export_services();
  // Each pass handles the front job. Completing it brings up the next; the loop ends at a job that
  // still waits or at an empty queue.
  for (;;) {
    std::vector<std::vector<uint8_t>> requests;
    bool ready = false;
    {
      export_transaction lock;
      if (waiting_queue.empty()) return;
      queued_export& q = waiting_queue.front();
      requests = work_on_first_job(q, s.now_ms());
      if (q.pending == 0) {
        ready_queue.push_back(std::move(q.job));
        waiting_queue.pop_front();
        ready = true;
      }
    }
    for (const std::vector<uint8_t>& request : requests) s.send_request(request);
    if (!requests.empty()) start_arrival_watch();
    if (!ready) return;
    s.start_thread(mesh_export_thread);
  }
}

void export_container_arrived(uint8_t kind, const export_key& key) {
  {
    export_transaction lock;
    if (waiting_queue.empty()) return;
    // No stop at the first match, since parts may share a mesh key. The pending count stays, as
    // wanted items are still pending; the resolve below fetches the container from the cache, or
    // asks again if it is not usable there.
    for (export_item& item : waiting_queue.front().job.items)
      if (item.kind == kind && item.key == key && item.state == export_item_requested && item.container.empty())
        item.state = export_item_wanted;
  }
  resolve_export_dependencies();
}

void check_export_arrivals() {
  const export_services& s = current_export_services();
  bool failed = false;
  {
    export_transaction lock;
    if (waiting_queue.empty()) return;
    queued_export& q = waiting_queue.front();
    const uint64_t now = s.now_ms();
    // One overdue item is enough to drop the whole job.
    for (size_t i = 0; i < q.job.items.size() && !failed; ++i)
      failed = q.job.items[i].state == export_item_requested && now - q.asked_at[i] >= export_arrival_limit_ms;
    if (failed) {
      write_trace("mesh export: containers of %s did not arrive; the export is dropped\n", q.job.object_name);
      release_export_job(q.job);
      waiting_queue.pop_front();
    }
  }
  if (!failed) return;
  s.show_info_message(containers_missing_message());
  s.notify_dialog(object_editor_dialog, export_over_notice);
  // The next job is now at the front and would otherwise wait for another export or arrival to be
  // looked at.
  resolve_export_dependencies();
}

bool take_ready_export_job(export_job& job) {
  export_transaction lock;
  if (ready_queue.empty()) return false;
  job = std::move(ready_queue.front());
  ready_queue.pop_front();
  return true;
}

void release_export_job(export_job& job) { job = export_job{}; }

std::u16string containers_missing_message() {
  switch (language_index) {
    case language_french: return u"export: conteneurs manquants";
    case language_german: return u"Export: Container fehlen";
    default: return u"export: containers missing";
  }
}

size_t waiting_export_count() {
  export_transaction lock;
  return waiting_queue.size();
}

size_t ready_export_count() {
  export_transaction lock;
  return ready_queue.size();
}

std::vector<export_item> first_waiting_export_items() {
  export_transaction lock;
  // A copy, containers included, because the queue may change once the transaction ends.
  return waiting_queue.empty() ? std::vector<export_item>{} : waiting_queue.front().job.items;
}

void reset_export_queues() {
  export_transaction lock;
  // A watch still running finds this queue empty on its next pass and ends.
  waiting_queue.clear();
  ready_queue.clear();
}

}  // namespace tavrin
