/*
 * Builds an inventory item of the user's own out of an object container, in steps that pick up
 * where the last one stopped. Both entry points split the container into header and items, change
 * the header's owner, append the copy to the queue and run a step. The step walks the front copy's
 * dependency list, which grows while it is walked, takes contents from the client cache and
 * requests what is lacking. container_arrived turns requested entries back into needed ones and
 * steps again. A copy leaves the queue before it is written or reported lost, so that work runs
 * without copies_lock.
 */
#include "inventory/object_copies.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/crypto/signature.h"
#include "foundation/object_ownership.h"
#include "foundation/trace.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/received_items.h"
#include "inventory/server_items.h"
#include "mesh/mesh_blob.h"
#include "protocol/jobs_containers.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

namespace f = object_container_format;

namespace copy_event {
constexpr size_t mode = 4;        // u32: 1 the header's name, 3 worn at once
constexpr size_t temporary = 8;   // byte
constexpr size_t name = 9;        // 32 chars
constexpr size_t extra = 41;      // u32
constexpr size_t header = 45;     // 2640 bytes
constexpr size_t count = 2685;    // u32
constexpr size_t items = 2689;    // count x 80 bytes
}  // namespace copy_event

constexpr uint32_t name_from_header = 1;
constexpr uint32_t worn_at_once = 3;
constexpr size_t header_name = 24;
constexpr size_t header_permissions = 110;
constexpr uint16_t origin_bit = 0x10;
constexpr uint8_t containers_channel = 6;

// One container the copy needs, identified by kind and signature. Nothing merges duplicates, so a
// container used twice is listed twice. The content is set together with the present status and
// held in memory until write_copy stores it.
struct dependency {
  uint8_t kind = 0;
  std::array<uint8_t, 16> sign{};
  uint32_t status = dependency_new;
  std::optional<std::vector<uint8_t>> content;
};

struct object_copy {
  std::vector<uint8_t> header;  // 2640 bytes
  std::vector<uint8_t> items;   // 80-byte entries
  std::array<uint8_t, 32> name{};
  uint32_t extra = 0;
  uint8_t temporary = 0;
  uint8_t wear_now = 0;
  int64_t target = objects_folder;
  uint8_t origin = 0;
  // Set once the header and items have been turned into the first dependencies, so that later
  // walks do not list them again.
  bool built = false;
  std::vector<dependency> dependencies;
  // Entries that are needed or requested. It rises when a new entry turns out to have a signature
  // and falls when its content is found; zero after a full walk means the copy is complete.
  uint32_t missing = 0;
  uint32_t progress_tick = 0;  // the last step that found something
};

std::mutex copies_lock;
std::deque<object_copy> copies;  // guarded by copies_lock

bool is_null(const uint8_t* signature) {
  for (int i = 0; i < 16; ++i)
    if (signature[i]) return false;
  return true;
}

// An object container this copy can list: its header, then whole entries.
bool object_container_fits(const std::vector<uint8_t>& content) {
  // The size test must come first: the unsigned subtraction would wrap for a content shorter than
  // the header, and the part count lies in that header. A header without items passes; 2720 bytes
  // (one entry) fit, 2700 do not, as 60 bytes are no whole entry.
  return content.size() >= f::header_size && (content.size() - f::header_size) % f::entry_size == 0 &&
         content[f::part_count] <= f::max_parts;
}

void add_dependency(object_copy& copy, uint8_t kind, const uint8_t* sign) {
  dependency d;
  d.kind = kind;
  std::memcpy(d.sign.data(), sign, 16);
  copy.dependencies.push_back(std::move(d));
}

// The meshes of the parts, then the contents of the item entries.
void add_object_dependencies(object_copy& copy, const uint8_t* header, const uint8_t* items, size_t item_bytes) {
  // Clamped here because the header of an event job does not pass through object_container_fits; a
  // larger count would carry the loop beyond the part records.
  const uint32_t parts = std::min<uint32_t>(header[f::part_count], f::max_parts);
  for (uint32_t i = 0; i < parts; ++i)
    add_dependency(copy, f::mesh_kind, header + f::first_part + f::part_size * i + f::part_mesh);
  for (size_t at = 0; at + f::entry_size <= item_bytes; at += f::entry_size)
    add_dependency(copy, items[at + f::entry_kind], items + at + f::entry_content);
}

// What a found container adds to the list; false when it is not sound.
bool add_found_dependencies(object_copy& copy, uint8_t kind, const std::vector<uint8_t>& content) {
  // Only meshes and objects lead to further containers. Any other kind is a leaf: it adds nothing
  // and answers true.
  if (kind == f::mesh_kind) {
    if (!mesh_blob_check(content.data(), uint32_t(content.size()))) {
      write_trace("warning: object_copy_step() : a mesh of the copy fails its check\n");
      return false;
    }
    // The list is a run of 16-byte signatures: 48 bytes give three texture dependencies.
    const std::vector<uint8_t> keys = mesh_blob_texture_list(content.data(), uint32_t(content.size()));
    for (size_t at = 0; at + 16 <= keys.size(); at += 16) add_dependency(copy, item_texture, &keys[at]);
  } else if (kind == item_object) {
    if (!object_container_fits(content)) {
      write_trace("warning: object_copy_step() : an object container of the copy has %u bytes\n",
                  uint32_t(content.size()));
      return false;
    }
    add_object_dependencies(copy, content.data(), content.data() + f::header_size,
                            content.size() - f::header_size);
  }
  return true;
}

void send_requests(const std::vector<uint8_t>& records) {
  // The limit is in bytes but a whole number of records, so no record is split between jobs: 20000
  // records go out as 9000, 9000 and 2000. With no records the loop sends nothing.
  const size_t limit = size_t(object_copy_item_limit) * container_request_entry::size;
  for (size_t at = 0; at < records.size(); at += limit) {
    const size_t length = std::min(limit, records.size() - at);
    std::vector<uint8_t> job(request_load_containers::head_size);
    put_u32le(job.data(), request_load_containers::code);
    job[request_load_containers::tag] = object_copy_requester;
    job.insert(job.end(), records.begin() + std::ptrdiff_t(at), records.begin() + std::ptrdiff_t(at + length));
    client_send_server_job(containers_channel, job.data(), uint32_t(job.size()));
  }
}

void append_request(std::vector<uint8_t>& records, const dependency& d) {
  uint8_t record[container_request_entry::size] = {};
  record[container_request_entry::kind] = d.kind;
  record[container_request_entry::level] = highest_cached_level;
  std::memcpy(record + container_request_entry::signature, d.sign.data(), 16);
  records.insert(records.end(), record, record + sizeof record);
}

// walk_dependencies answers the first three; stalled is set by object_copy_step without a walk.
enum class walk_result { waiting, complete, unsound, stalled };

// One walk over the first copy's list (entries added are walked too).
walk_result walk_dependencies(object_copy& copy) {
  // The list is built on the first walk, when the copy has reached the front. The stall clock
  // starts here too, so time spent queued behind other copies does not count.
  if (!copy.built) {
    add_object_dependencies(copy, copy.header.data(), copy.items.data(), copy.items.size());
    copy.built = true;
    copy.progress_tick = client_tick_count();
  }
  std::vector<uint8_t> requests;
  // The loop goes by index and reads the size again each turn, because entries appended during the
  // walk must be visited as well and appending may move the whole list in memory.
  for (size_t i = 0; i < copy.dependencies.size(); ++i) {
    dependency& d = copy.dependencies[i];
    if (d.status == dependency_new) {
      d.status = is_null(d.sign.data()) ? dependency_nothing : dependency_needed;
      if (d.status == dependency_needed) ++copy.missing;
    }
    // Requested entries are passed over, so repeated walks do not ask for them again;
    // container_arrived makes them needed once more.
    if (d.status != dependency_needed) continue;
    std::optional<std::vector<uint8_t>> content = cached_item_content(d.kind, d.sign.data());
    if (!content) {
      append_request(requests, d);
      // The entry stays counted in missing, which keeps the copy waiting.
      d.status = dependency_requested;
      continue;
    }
    const uint8_t kind = d.kind;
    d.content = std::move(content);
    d.status = dependency_present;
    --copy.missing;
    copy.progress_tick = client_tick_count();
    // add_found_dependencies may grow the list: d is not used after it.
    const std::vector<uint8_t>& found = *copy.dependencies[i].content;
    // The bytes go in as a temporary copy, since found refers to a vector inside the list, which
    // may move as it grows. An unsound container ends the walk before the requests gathered so far
    // are sent.
    if (!add_found_dependencies(copy, kind, std::vector<uint8_t>(found))) return walk_result::unsound;
  }
  // Example: a copy with one cached mesh that names one uncached texture ends the walk with two
  // entries, one present and one requested, missing at 1 and a single record sent.
  send_requests(requests);
  return copy.missing == 0 ? walk_result::complete : walk_result::waiting;
}

bool stalled(const object_copy& copy) {
  // A copy that was never walked or misses nothing cannot stall. The age is looked at only when a
  // step runs.
  return copy.built && copy.missing != 0 && client_tick_count() - copy.progress_tick >= object_copy_stall_ms;
}

void write_copy(const object_copy& copy) {
  // The signature covers the header after the change of owner, so it has to be computed here over
  // the final header and items.
  std::vector<uint8_t> content = copy.header;
  content.insert(content.end(), copy.items.begin(), copy.items.end());
  signature object_signature;
  compute_signature(content.data(), content.size(), object_signature);
  inventory_transaction transaction;
  for (const dependency& d : copy.dependencies)
    if (d.status == dependency_present)
      store_inventory_container(d.kind, d.sign.data(), d.content->data(), uint32_t(d.content->size()));
  store_inventory_container(item_object, object_signature.bytes, content.data(), uint32_t(content.size()));
  // The name field need not end in a zero: strnlen stops at the first zero or after 32 bytes.
  const std::string name(reinterpret_cast<const char*>(copy.name.data()),
                         strnlen(reinterpret_cast<const char*>(copy.name.data()), copy.name.size()));
  const int64_t key = add_inventory_item(item_object, object_signature.bytes, name, copy.extra,
                                         copy.temporary ? temporary_folder : objects_folder, nullptr, copy.origin,
                                         -1, copy.temporary);
  if (copy.wear_now) toggle_received_object_worn(key);
  // The item was just added to the temporary or the objects folder. A target equal to
  // objects_folder, the default for event copies, leaves it there.
  if (copy.target != objects_folder) place_received_item(key, copy.target);
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure("object_copy_step", "commit", rc);
}

void queue_object_copy(object_copy copy) {
  std::lock_guard<std::mutex> hold(copies_lock);
  copies.push_back(std::move(copy));
}

}  // namespace

void take_own_object_ownership(uint8_t* header) {
  // The day stored is counted from 1 January 2014, which is Unix day 16071: for 2 January 2014 the
  // sum gives 16072 - 16071 = 1.
  const int64_t unix_days =
      std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::now().time_since_epoch()).count() /
      24;
  const uint32_t day = uint32_t(unix_days) + calendar_day_number(1970, 1, 1) - calendar_day_number(2014, 1, 1);
  const std::array<uint8_t, 16> own = client_own_signature();
  take_object_ownership(header, own.data(), uint16_t(day));
}

int32_t treat_event_get_object_container_and_items(const uint8_t* job, uint32_t size) {
  namespace e = copy_event;
  const uint32_t count = size >= e::items ? get_u32le(job + e::count) : 0;
  // The job must match its count exactly: with 2 entries it has 2689 + 160 = 2849 bytes. The count
  // is read only when the job is long enough to hold it, and stays 0 otherwise.
  if (size < e::items || count > object_copy_item_limit || size != e::items + uint64_t(f::entry_size) * count) {
    write_trace("warning: treat_event_get_object_container_and_items() : %u items in %u bytes\n", count, size);
    return 0;
  }
  object_copy copy;
  copy.header.assign(job + e::header, job + e::header + f::header_size);
  copy.items.assign(job + e::items, job + size);
  const uint32_t mode = get_u32le(job + e::mode);
  std::memcpy(copy.name.data(), mode == name_from_header ? copy.header.data() + header_name : job + e::name, 32);
  copy.extra = get_u32le(job + e::extra);
  copy.temporary = job[e::temporary];
  copy.wear_now = mode == worn_at_once ? 1 : 0;
  // The owner changes before the origin bit is read, so the bit comes from the permissions as they
  // stand afterwards.
  take_own_object_ownership(copy.header.data());
  copy.origin = (get_u16le(copy.header.data() + header_permissions) & origin_bit) ? 1 : 0;
  queue_object_copy(std::move(copy));
  // The step works on the front of the queue, which may be an older copy; this one then waits its
  // turn.
  object_copy_step();
  return 0;
}

void start_object_copy(const std::vector<uint8_t>& content, const uint8_t name[32], int64_t target,
                       uint8_t origin, uint8_t temporary, uint8_t notice_flag) {
  if (!object_container_fits(content)) {
    write_trace("warning: start_object_copy() : the object container has %u bytes\n", uint32_t(content.size()));
    return;
  }
  object_copy copy;
  copy.header.assign(content.begin(), content.begin() + f::header_size);
  copy.items.assign(content.begin() + f::header_size, content.end());
  std::memcpy(copy.name.data(), name, 32);
  copy.target = target;
  copy.origin = origin;
  copy.temporary = temporary;
  copy.wear_now = notice_flag;
  take_own_object_ownership(copy.header.data());
  queue_object_copy(std::move(copy));
  object_copy_step();
}

void object_copy_step() {
  // Each round takes one copy off the queue. The loop ends when the queue is empty or its front
  // copy still waits, and the copies behind that one stay untouched.
  for (;;) {
    object_copy done;
    walk_result result;
    {
      std::lock_guard<std::mutex> hold(copies_lock);
      if (copies.empty()) return;
      if (stalled(copies.front())) {
        result = walk_result::stalled;
      } else {
        result = walk_dependencies(copies.front());
        if (result == walk_result::waiting) return;
      }
      // Moved out under the lock, so the slow work below owns its data while other threads may
      // queue or clear copies.
      done = std::move(copies.front());
      copies.pop_front();
    }
    // An unsound copy matches neither branch: add_found_dependencies has already traced it, and
    // nothing is announced.
    if (result == walk_result::complete) {
      write_copy(done);
      announce_received_item(done.name.data());
    } else if (result == walk_result::stalled) {
      write_trace("warning: object_copy_step() : no container of a copy arrived for %u ms, the copy is dropped\n",
                  object_copy_stall_ms);
      announce_lost_item(done.name.data());
    }
  }
}

void container_arrived(uint8_t kind, const uint8_t signature[16]) {
  {
    std::lock_guard<std::mutex> hold(copies_lock);
    if (copies.empty()) return;
    // Only the front copy can have requested entries, as the copies behind it have not been walked
    // yet. Every matching duplicate is turned back to needed.
    for (dependency& d : copies.front().dependencies)
      if (d.kind == kind && std::memcmp(d.sign.data(), signature, 16) == 0 && d.status == dependency_requested &&
          !d.content)
        d.status = dependency_needed;
  }
  object_copy_step();
}

uint32_t queued_object_copies() {
  std::lock_guard<std::mutex> hold(copies_lock);
  return uint32_t(copies.size());
}

void clear_object_copies() {
  // A copy that a step has already taken off the queue is not affected and is still written.
  std::lock_guard<std::mutex> hold(copies_lock);
  copies.clear();
}

}  // namespace tavrin
