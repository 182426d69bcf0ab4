/*
 * Drives three queues of uploads: rezzed objects, items added to objects, and attachments. The
 * first record of a queue is worked on step by step: its containers are cached and the server is
 * asked which of them it has, take_answers strikes those off, the rest are sent one per step, and
 * a final request uses them. drive_queue runs the steps and take_answers calls it again after a
 * reply; between sends the code asks for output room and returns. The queues share queue_lock,
 * which is not held while a step runs.
 */
#include "client/core/container_uploads.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/request_senders.h"
#include "client/core/client_login.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "geometry/math3d.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

constexpr uint8_t upload_channel = 6;

std::mutex queue_lock;
std::deque<rezz_upload_record> rezz_queue;      // guarded by queue_lock
std::deque<item_upload_record> item_queue;      // guarded by queue_lock
std::deque<attach_upload_record> attach_queue;  // guarded by queue_lock

// What makes one queue different from the others.
template <typename record>
struct queue_traits;

template <>
struct queue_traits<rezz_upload_record> {
  // The code is sent as the request number of the test jobs and brings their replies back to this
  // queue; the name only labels trace lines.
  static constexpr uint32_t code = rezz_upload_code;
  static constexpr const char* name = "drive_rezz_uploads";
  static std::deque<rezz_upload_record>& queue() { return rezz_queue; }
};
template <>
struct queue_traits<item_upload_record> {
  static constexpr uint32_t code = item_upload_code;
  static constexpr const char* name = "drive_item_uploads";
  static std::deque<item_upload_record>& queue() { return item_queue; }
};
template <>
struct queue_traits<attach_upload_record> {
  static constexpr uint32_t code = attach_upload_code;
  static constexpr const char* name = "drive_attach_uploads";
  static std::deque<attach_upload_record>& queue() { return attach_queue; }
};

void send_job(const std::vector<uint8_t>& job) {
  put_server_job(upload_channel, job.data(), uint32_t(job.size()));
}

void ask_for_room() {
  // Without a connection nothing is asked for, and the record stays where it is until its queue is
  // driven again.
  if (std::optional<connection_number> connection = server_connection())
    client_io().request_output_room(channel_number{upload_channel}, *connection);
}

void cache_transaction(bool begin, const char* who) {
  int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error(who);
}

// The content of a container the record names, from the inventory; none,
// with a trace or the message window, when it is missing or too large.
std::optional<std::vector<uint8_t>> read_upload_content(uint8_t kind, const uint8_t signature[16],
                                                        const char* who) {
  std::vector<uint8_t> content;
  if (!inventory_container_exists(kind, signature) || !read_inventory_container(kind, signature, content)) {
    write_trace("warning: %s() : a container of kind %u is missing from the inventory\n", who, uint32_t(kind));
    return std::nullopt;
  }
  if (content.size() > upload_content_limit) {
    write_trace("warning: %s() : a container of kind %u is larger than 10 MiB\n", who, uint32_t(kind));
    show_client_message(u"Upload", u"> 10 MB");
    return std::nullopt;
  }
  return content;
}

void send_put_container(uint8_t kind, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> job(request_put_container::head_size + content.size());
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[request_put_container::kind] = kind;
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
  // The job is then just its head.
  if (!content.empty()) std::memcpy(job.data() + request_put_container::head_size, content.data(), content.size());
  send_job(job);
}

uint32_t count_of_kind(const upload_state& state, uint8_t kind) {
  uint32_t n = 0;
  for (const upload_entry& e : state.containers) n += e.kind == kind;
  return n;
}

// Makes the list's containers of one kind cached at their full level and
// asks the server which of them it stores. False when one is missing.
bool prepare_upload_kind(upload_state& state, uint8_t kind, uint32_t code, const char* who) {
  std::vector<uint8_t> test(request_test_containers_exist::head_size);
  put_u32le(test.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(test.data() + request_test_containers_exist::request_number, code);
  test[request_test_containers_exist::kind] = kind;
  for (const upload_entry& e : state.containers) {
    if (e.kind != kind) continue;
    // A container that is already cached at its full level is not read from the inventory here.
    if (is_container_cached(kind, e.signature.data(), true)) {
      touch_cached_container(kind, e.signature.data());
    } else {
      std::optional<std::vector<uint8_t>> content = read_upload_content(kind, e.signature.data(), who);
      if (!content) return false;
      cache_container_blob(kind, e.signature.data(), content->data(), uint32_t(content->size()));
    }
    // Signatures go in list order, and take_answers depends on it: answer i belongs to the i-th
    // container of this kind, so the list must not be reordered while a reply is awaited.
    test.insert(test.end(), e.signature.begin(), e.signature.end());
  }
  // A kind without containers sends no job and is not counted, since no reply would come to match
  // it.
  if (test.size() == request_test_containers_exist::head_size) return true;
  send_job(test);
  ++state.tests_sent;
  return true;
}

// The limit holds for each kind by itself, not for the whole list, because each kind gets its own
// test job. It is checked before the transaction opens, so a list that is too long leaves no
// cached container and no test job behind.
bool fits_the_requests(const upload_state& state, const char* who) {
  for (uint8_t kind = 0; kind < 255; ++kind) {
    if (count_of_kind(state, kind) <= upload_list_limit) continue;
    write_trace("warning: %s() : more than %u containers of kind %u\n", who, upload_list_limit, uint32_t(kind));
    return false;
  }
  return true;
}

bool prepare_record(upload_state& state, uint32_t code, const char* who) {
  if (!fits_the_requests(state, who)) return false;
  cache_transaction(true, "prepare_upload_kind() : the cache transaction cannot begin");
  bool ok = true;
  // The first kind that fails ends the loop, yet the transaction is still closed below. Leaving
  // early would keep it open for the next user of the cache.
  for (uint8_t kind = 0; kind < upload_kind_count && ok; ++kind) ok = prepare_upload_kind(state, kind, code, who);
  cache_transaction(false, "prepare_upload_kind() : the cache transaction cannot end");
  return ok;
}

// ---- Final requests ----

bool send_final_request(const rezz_upload_record& r) {
  // A position that does not convert ends the record without a request: step_record removes it
  // whatever is returned here. By then its containers have already been sent.
  std::optional<std::array<uint16_t, 3>> place = drop_position_to_u16(r.position);
  if (!place) {
    write_trace("warning: drive_rezz_uploads() : the drop position lies outside the area\n");
    return false;
  }
  if (r.mesh_editor) {
    // The part count is a byte of the record's header. It is clamped so that the loop reads no
    // mesh signature beyond the last part the format allows.
    uint32_t parts = std::min<uint32_t>(r.header[object_container_format::part_count], object_container_format::max_parts);
    for (uint32_t i = 0; i < parts; ++i) {
      const uint8_t* mesh = r.header.data() + object_container_format::first_part +
                            object_container_format::part_size * i + object_container_format::part_mesh;
      queue_mesh_editor_part(mesh, r.area, r.level, place->data());
    }
    // The mesh editor's parts are queued one by one, and no rezz request is sent for the record
    // itself.
    return true;
  }
  const uint32_t head = request_rezz_object_from_container::head_size;
  // The job is the request head, the object's header, a 32-bit entry count and then the entries
  // back to back; the size must match the copies below exactly.
  std::vector<uint8_t> job(head + object_container_header_size + 4 + object_container_entry_size * r.entries.size());
  put_u32le(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  put_u16le(job.data() + request_rezz_object_from_container::area, r.area);
  for (int i = 0; i < 3; ++i) put_u16le(job.data() + request_rezz_object_from_container::offsets + 2 * i, (*place)[i]);
  uint64_t rotation = 0;
  // The identity rotation is packed, so the object is requested unrotated.
  pack_rotation(quat{0, 0, 0, 1}, rotation);
  put_u64le(job.data() + request_rezz_object_from_container::rotation, rotation);
  job[request_rezz_object_from_container::level] = uint8_t(r.level);
  std::memcpy(job.data() + head, r.header.data(), object_container_header_size);
  put_u32le(job.data() + head + object_container_header_size, uint32_t(r.entries.size()));
  uint8_t* out = job.data() + head + object_container_header_size + 4;
  for (const object_container_entry& e : r.entries) {
    std::memcpy(out, e.data(), e.size());
    out += e.size();
  }
  send_job(job);
  return true;
}

bool send_final_request(const item_upload_record& r) {
  std::optional<std::vector<uint8_t>> own = read_upload_content(r.item_type, r.content.data(), "drive_item_uploads");
  if (!own) return false;
  // The item's own container is sent here without having been tested for, and before the add
  // request that names its signature. When it cannot be read, neither job is sent.
  send_put_container(r.item_type, *own);
  std::vector<uint8_t> job(request_add_object_item::size);
  put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
  put_u32le(job.data() + request_add_object_item::object_id, r.object_id);
  uint8_t* item = job.data() + request_add_object_item::item;
  item[item_fields::type] = r.item_type;
  std::memcpy(item + item_fields::name, r.name.data(), 32);
  std::memcpy(item + item_fields::content, r.content.data(), 16);
  std::memcpy(item + item_fields::settings, r.settings.data(), 20);
  send_job(job);
  return true;
}

bool send_final_request(const attach_upload_record& r) {
  // A cancelled record goes through the earlier steps like the others and is dropped here, before
  // the client event and the attach request. True only means there was nothing left to do.
  if (r.cancelled) return true;
  put_client_event_12(own_session_id.load(), r.slot, r.object.data());
  std::vector<uint8_t> job(request_attach_object::size);
  put_u32le(job.data(), REQUEST_TYPE_ATTACH_OBJECT);
  put_u32le(job.data() + request_attach_object::slot, r.slot);
  std::memcpy(job.data() + request_attach_object::object, r.object.data(), 16);
  put_u32le(job.data() + request_attach_object::notify_id, r.notify_id);
  std::memcpy(job.data() + request_attach_object::name, r.name.data(), 32);
  send_job(job);
  return true;
}

bool record_fits(const rezz_upload_record& r, const char* who) {
  if (r.entries.size() <= upload_list_limit) return true;
  write_trace("warning: %s() : more than %u item entries\n", who, upload_list_limit);
  return false;
}
bool record_fits(const item_upload_record&, const char*) { return true; }
bool record_fits(const attach_upload_record&, const char*) { return true; }

void after_removal(std::deque<rezz_upload_record>&) {}
void after_removal(std::deque<item_upload_record>&) {}
// Runs after each removal by drive_queue, with queue_lock held, so nothing called from here may
// take that lock again. The attachments step counts as done once the last record has left, whether
// it was sent, cancelled or given up.
void after_removal(std::deque<attach_upload_record>& queue) {
  if (queue.empty()) mark_clothes_step_done(clothes_step_attachments);
}

// ---- The step ----

enum class step_result { wait, remove };

// One step of the first record, on a copy taken out of the lock; the
// copy's upload state is written back unless the record is removed.
template <typename record>
step_result step_record(record& r) {
  using traits = queue_traits<record>;
  upload_state& s = r.upload;
  if (!s.prepared) {
    if (!record_fits(r, traits::name) || !prepare_record(s, traits::code, traits::name)) return step_result::remove;
    s.prepared = true;
    // With no test sent there is no reply to wait for, so the record moves on in this same step;
    // otherwise the counts below hold it until the last reply.
    if (s.tests_sent != 0) return step_result::wait;
  }
  // One reply is due per kind tested, not per container: a list of kinds 0, 0 and 1 sends two
  // tests and waits for two replies.
  if (s.replies_received != s.tests_sent) return step_result::wait;
  if (!s.started) {
    s.started = true;
    // Counted only now, because the answers have shortened the list in the meantime. From here on
    // the list must keep its length, as remaining indexes into it.
    s.remaining = uint32_t(s.containers.size());
    ask_for_room();
    return step_result::wait;
  }
  if (s.remaining > 0) {
    // The list is sent from its end: with remaining at 2 this is containers[1], in the next step
    // containers[0], and the step after that sends the final request.
    const upload_entry& e = s.containers[s.remaining - 1];
    // The content comes from the inventory again and not from the cache, so a container that has
    // gone missing since the test ends the record here, without its final request.
    std::optional<std::vector<uint8_t>> content = read_upload_content(e.kind, e.signature.data(), traits::name);
    if (!content) return step_result::remove;
    send_put_container(e.kind, *content);
    --s.remaining;
    ask_for_room();
    return step_result::wait;
  }
  // The result is not used: a final request that could not be sent removes the record too, so that
  // it does not hold up those behind it.
  send_final_request(r);
  return step_result::remove;
}

template <typename record>
void drive_queue() {
  using traits = queue_traits<record>;
  // A removed record makes room for the next, which is started in the same call. The loop ends at
  // the first record that has to wait, or when the queue is empty.
  for (;;) {
    record first;
    {
      std::lock_guard<std::mutex> hold(queue_lock);
      if (traits::queue().empty()) return;
      // The record is copied and stays at the front, since the step reads containers, uses the
      // cache database and sends jobs, which would keep producers waiting on the lock.
      first = traits::queue().front();
    }
    step_result result = step_record(first);
    std::lock_guard<std::mutex> hold(queue_lock);
    std::deque<record>& queue = traits::queue();
    if (queue.empty()) return;  // emptied by a reset meanwhile
    if (result == step_result::wait) {
      // Only the upload state is written back. Copying the whole record would undo a cancelled
      // flag that cancel_attach_records set during the step.
      queue.front().upload = first.upload;
      return;
    }
    queue.pop_front();
    after_removal(queue);
  }
}

template <typename record>
void take_answers(uint8_t kind, const uint8_t* answers, uint32_t count) {
  using traits = queue_traits<record>;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    std::deque<record>& queue = traits::queue();
    if (queue.empty()) {
      write_trace("warning: upload_queue_answers() : reply for the empty queue %u\n", traits::code);
      return;
    }
    // A reply carries no record identity, only the queue's code and the kind, so it is credited to
    // the front record.
    upload_state& s = queue.front().upload;
    if (count != count_of_kind(s, kind)) {
      // Nothing is taken off the list: everything of the kind is uploaded.
      write_trace("warning: upload_queue_answers() : %u answers for %u containers of kind %u\n", count,
                  count_of_kind(s, kind), uint32_t(kind));
    } else {
      uint32_t answer = count;
      // Walking backwards keeps the lower indices valid across an erase. With containers A (kind
      // 0), B (kind 1), C (kind 0) and answers 1, 0 for kind 0, C takes the 0 and stays, B is
      // skipped, A takes the 1 and is erased. The count check above keeps answer from running
      // below zero.
      for (size_t i = s.containers.size(); i-- > 0;) {
        if (s.containers[i].kind != kind) continue;
        if (answers[--answer] != 0) s.containers.erase(s.containers.begin() + std::ptrdiff_t(i));
      }
    }
    // Counted even when the number of answers was wrong; without it step_record would wait for
    // this reply for ever and block the queue.
    ++s.replies_received;
  }
  // The lock's block has to end before this call, because drive_queue takes queue_lock itself and
  // a std::mutex cannot be locked twice by one thread.
  drive_queue<record>();
}

template <typename record>
void append(const record& r) {
  std::lock_guard<std::mutex> hold(queue_lock);
  // Appending starts nothing: the record waits until the matching drive function is called or a
  // reply drives the queue.
  queue_traits<record>::queue().push_back(r);
}

}  // namespace

void append_rezz_record(const rezz_upload_record& record) { append(record); }
void append_item_record(const item_upload_record& record) { append(record); }
void append_upload_record(const attach_upload_record& record) { append(record); }

void cancel_attach_records(uint32_t slot) {
  std::lock_guard<std::mutex> hold(queue_lock);
  // Records are marked and not erased. drive_queue pops whatever is at the front after its step,
  // so erasing the first record during a step would make it remove the one behind.
  for (attach_upload_record& r : attach_queue)
    if (r.slot == slot) r.cancelled = true;
}

void request_upload_room() { ask_for_room(); }

void drive_rezz_uploads() { drive_queue<rezz_upload_record>(); }
void drive_item_uploads() { drive_queue<item_upload_record>(); }
void drive_attach_uploads() { drive_queue<attach_upload_record>(); }

void upload_queue_answers(uint32_t code, uint8_t kind, const uint8_t* answers, uint32_t count) {
  // Codes that belong to none of the three queues are ignored.
  if (code == rezz_upload_code) take_answers<rezz_upload_record>(kind, answers, count);
  if (code == item_upload_code) take_answers<item_upload_record>(kind, answers, count);
  if (code == attach_upload_code) take_answers<attach_upload_record>(kind, answers, count);
}

std::optional<std::array<uint16_t, 3>> drop_position_to_u16(const float position[3]) {
  std::array<uint16_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    float v = position[i];
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The test comes before rounding: -0.3 is refused although it would round to 0.
    if (!(v >= 0.0f && v < 65536.0f)) return std::nullopt;
    float rounded = std::round(v);
    // Values just under the limit can round up to 65536, which 16 bits cannot hold: 65535.6
    // becomes 65535. Elsewhere halves round up, so 12.5 gives 13.
    out[size_t(i)] = rounded >= 65535.0f ? uint16_t(65535) : uint16_t(rounded);
  }
  return out;
}

uint32_t rezz_queue_length() {
  std::lock_guard<std::mutex> hold(queue_lock);
  // The record being worked on is included, as it leaves the queue only after its last step.
  return uint32_t(rezz_queue.size());
}
uint32_t item_queue_length() {
  std::lock_guard<std::mutex> hold(queue_lock);
  return uint32_t(item_queue.size());
}
uint32_t attach_queue_length() {
  std::lock_guard<std::mutex> hold(queue_lock);
  return uint32_t(attach_queue.size());
}
std::optional<upload_state> first_attach_upload_state() {
  std::lock_guard<std::mutex> hold(queue_lock);
  if (attach_queue.empty()) return std::nullopt;
  // The state is returned as a copy, so it does not change when the queue moves on.
  return attach_queue.front().upload;
}

void empty_rezz_upload_queue() {
  std::lock_guard<std::mutex> hold(queue_lock);
  // Clearing does not stop a step that is already running on its copy; drive_queue then finds the
  // queue empty and drops the result.
  rezz_queue.clear();
}
void empty_item_upload_queue() {
  std::lock_guard<std::mutex> hold(queue_lock);
  item_queue.clear();
}
void empty_attach_upload_queue() {
  std::lock_guard<std::mutex> hold(queue_lock);
  // No after_removal call is made here, so emptying the queue this way does not mark the
  // attachments step as done.
  attach_queue.clear();
}

}  // namespace tavrin
