/*
 * Answers from the server on channel 6 end here and are passed on to whoever waits for them.
 * treat_reply_containers parses the whole job, stores its entries in the cache inside a
 * transaction and then runs one step per entry, chosen by the tag.
 * treat_reply_test_containers_exist routes answer bytes by request number to the editors, the
 * upload queues, a picture drop or a chat picture. The state kept here is the object editor's wait
 * for one signature, set by await_editor_client_data and ended by a matching arrival, both under
 * editor_lock. upload_cached_container works the other way, from the cache to the server.
 */
#include "client/core/container_replies.h"

#include <cstring>
#include <vector>

#include "client/core/channel6_steps.h"
#include "client/core/event_cache.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_reply_entries.h"
#include "client/core/container_uploads.h"
#include "client/core/inventory_hooks.h"
#include "client/core/request_senders.h"
#include "client/core/container_waiting_lists.h"
#include "client/core/object_mesh_upload.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "gui/dialogs.h"
#include "protocol/jobs_containers.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t client_data_kind = 4;
constexpr uint8_t highest_level = 255;
constexpr int32_t object_editor_dialog = 7;
constexpr int32_t client_data_arrived_value = 3500;
constexpr uint32_t drop_request_base = 100000;
constexpr uint32_t chat_picture_request_base = 200000;
constexpr uint32_t chat_picture_slots = 100;
constexpr uint32_t drop_serials = 65536;

std::mutex editor_lock;
bool editor_waiting = false;        // guarded by editor_lock
uint8_t editor_signature[16] = {};  // guarded by editor_lock

// A failed begin or end goes first to check_cache_db_result with its code, then to program_error
// with the caller's text; callers get no result to test.
void cache_transaction(bool begin, const char* who) {
  int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error(who);
}

void client_data_arrived(const uint8_t signature[16]) {
  {
    std::lock_guard<std::mutex> hold(editor_lock);
    if (!editor_waiting || std::memcmp(editor_signature, signature, 16) != 0) return;
    // The wait ends before the dialog is told, so the same container arriving again sends no
    // second message. The lock is released first as well: a dialog handler that called
    // await_editor_client_data would otherwise block on a mutex this thread already holds.
    editor_waiting = false;
  }
  notify_dialog(object_editor_dialog, client_data_arrived_value);
}

void apply_tag_step(uint8_t tag, const container_reply_entry_view& e) {
  switch (tag) {
    case 1: object_copy_container_arrived(e.kind, e.signature); break;
    case 2:
      if (e.kind == client_data_kind) client_data_arrived(e.signature);
      break;
    case 3: script_listing_arrived(e.signature); break;
    case 4: animation_request_step(); break;
    case 5: avatar_picture_arrived(e.signature); break;
    case 6: dropped_item_container_arrived(e.kind, e.signature); break;
    // The argument is a container kind and not the tag, so tag 9 passes kind 2 while tag 8 passes
    // kind 9.
    case 8: avatar_container_arrived(9); break;
    case 9: avatar_container_arrived(2); break;
    case 11: avatar_container_arrived(7); break;
    case 12:
      if (e.kind == cached_picture_kind) chat_picture_arrived(e.signature);
      break;
    case 13: container_arrived_for_object_editor(e.kind, e.signature); break;
    case 15: sky_container_arrived(); break;
    default: break;  // 7 and the others: only stored
  }
}

bool answer_kind_fits(uint32_t number, uint8_t kind) {
  if ((number == 7 && kind != cached_mesh_kind) || (number == 8 && kind != cached_picture_kind)) {
    write_trace("warning: treat_reply_test_containers_exist() : request %u answered for kind %u\n", number,
                uint32_t(kind));
    return false;
  }
  return true;
}

}  // namespace

void await_editor_client_data(const uint8_t signature[16]) {
  // There is one slot: a second call replaces the signature, and the arrival of the earlier
  // container then tells the dialog nothing.
  std::lock_guard<std::mutex> hold(editor_lock);
  editor_waiting = true;
  std::memcpy(editor_signature, signature, 16);
}

bool editor_awaits_client_data() {
  std::lock_guard<std::mutex> hold(editor_lock);
  return editor_waiting;
}

int32_t treat_reply_containers(uint8_t, uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  uint8_t tag = 0;
  std::vector<container_reply_entry_view> entries;
  // The job is checked to its end before anything is stored, so a refused reply leaves the cache
  // untouched. The entries point into the job, which must stay in place until the last tag step.
  if (!read_container_reply(job, size, reply_content_limit, "treat_reply_containers", tag, entries)) return -1;
  if (!in_transaction) cache_transaction(true, "treat_reply_containers() : the cache transaction cannot begin");
  for (const container_reply_entry_view& e : entries) {
    cache_container_blob(e.kind, e.signature, e.content, e.length);
    cnet6_give_time_slice();
  }
  if (!in_transaction) cache_transaction(false, "treat_reply_containers() : the cache transaction cannot end");
  // A second pass, after the transaction, lets a step find all the containers of the reply in the
  // cache and not just those listed before its own.
  for (const container_reply_entry_view& e : entries) apply_tag_step(tag, e);
  return 0;
}

int32_t treat_reply_test_containers_exist(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  uint8_t reply[test_exist_reply_limit] = {};
  std::memcpy(reply, job, std::min(size, test_exist_reply_limit));
  // A reply without a single answer byte is ignored and the connection kept. Below this line
  // answer[0] is present, which the single-answer branches rely on.
  if (size <= reply_test_containers_exist::head_size) return 0;
  const uint32_t answers = std::min(size, test_exist_reply_limit) - reply_test_containers_exist::head_size;
  const uint32_t number = get_u32le(reply + reply_test_containers_exist::request_number);
  const uint8_t kind = reply[reply_test_containers_exist::kind];
  const uint8_t* answer = reply + reply_test_containers_exist::head_size;
  if (number == 7 || number == 8) {
    if (!answer_kind_fits(number, kind)) return 0;
    if (number == 7) object_editor_mesh_stored(answer[0]);
    if (number == 8) mesh_editor_texture_stored(answer[0]);
  } else if (number == 15 || number == 3001 || number == 3002) {
    upload_queue_answers(number, kind, answer, answers);
  } else if (number == 3000) {
    object_editor_mesh_answers(kind, answer, answers);
  } else if (number >= drop_request_base && number < drop_request_base + drop_serials) {
    // The offset carries the serial: request 100005 completes drop 5. Drops take 100000 to 165535
    // and chat pictures 200000 to 200099, so the ranges cannot overlap.
    complete_picture_drop(number - drop_request_base, answer[0]);
  } else if (number >= chat_picture_request_base && number < chat_picture_request_base + chat_picture_slots) {
    complete_chat_picture_upload(number - chat_picture_request_base, answer[0]);
  }
  return 0;
}

bool upload_cached_container(uint8_t kind, const uint8_t signature[16]) {
  cache_transaction(true, "upload_cached_container() : the cache transaction cannot begin");
  auto content = lookup_cached_container(kind, signature, highest_level);
  cache_transaction(false, "upload_cached_container() : the cache transaction cannot end");
  // Content above 10 MiB is declined in the same way as a container that is not cached.
  if (!content || content->size() > reply_content_limit) {
    write_trace("warning: upload_cached_container() : container of kind %u is not cached\n", uint32_t(kind));
    return false;
  }
  std::vector<uint8_t> put(request_put_container::head_size + content->size());
  put_u32le(put.data(), REQUEST_TYPE_PUT_CONTAINER);
  put[request_put_container::kind] = kind;
  std::memcpy(put.data() + request_put_container::head_size, content->data(), content->size());
  client_io().put_job(channel_number{6}, connection_number{uint32_t(server_session.load())}, put.data(),
                      uint32_t(put.size()));
  return true;
}

}  // namespace tavrin
