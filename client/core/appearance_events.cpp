/*
 * Answers the server's reports of unknown appearance data by sending the container first and the
 * appearance request second, in that order on one channel. Skin and shape come from the client
 * cache and are guarded by upload locks shared with the appearance senders; animations come from
 * the inventory database and are read inside a transaction. When a needed container cannot be had,
 * the handler stops before the appearance request and still returns 0.
 */
#include "client/core/appearance_events.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "client/core/client_stand_ins.h"
#include "client/core/container_replies.h"
#include "client/core/module_reset.h"
#include "client/core/server_connection.h"
#include "client/core/worn_appearance.h"
#include "database/database.h"
#include "database/db_errors.h"
#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "platform/clock.h"
#include "protocol/jobs_appearance.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

namespace {

constexpr uint8_t picture_kind = 1, animation_kind = 7, shape_kind = 9;
constexpr uint32_t skin_slots = 6, override_slots = 9;
// Indexed by override slot, giving the key of its ANIMATIONS row: slot 4 reads key 7, slot 5 key
// 0, slot 6 key 256.
constexpr uint16_t override_keys[override_slots] = {1, 2, 3, 4, 7, 0, 256, 512, 768};
constexpr uint32_t animation_row_size = 350, animation_row_signature = 2;

std::mutex reader_lock;
std::function<skin_signatures()> skin_reader;  // guarded by reader_lock

// Holds an upload lock for a scope, so that the early returns of the handlers give it back too.
// Copying is barred because a second destructor would give back a lock that somebody else may have
// taken meanwhile.
class upload_lock_hold {
 public:
  explicit upload_lock_hold(std::atomic<int32_t>& lock) : lock_(lock) { take_upload_lock(lock_); }
  ~upload_lock_hold() { give_upload_lock(lock_); }
  upload_lock_hold(const upload_lock_hold&) = delete;
  upload_lock_hold& operator=(const upload_lock_hold&) = delete;

 private:
  std::atomic<int32_t>& lock_;
};

bool is_null(const uint8_t* signature) {
  static const uint8_t zeros[16] = {};
  return std::memcmp(signature, zeros, 16) == 0;
}

skin_signatures read_skin_signatures() {
  std::function<skin_signatures()> reader;
  {
    std::lock_guard<std::mutex> hold(reader_lock);
    // The function is copied under the lock and called after it, so a slow reader does not hold up
    // set_skin_signature_reader, and a reader that calls it does not deadlock.
    reader = skin_reader;
  }
  return reader ? reader() : read_worn_skin_signatures();
}

void send_job(const uint8_t* job, uint32_t size) { put_server_job(6, job, size); }

// Puts an inventory container (the caller holds an INVENTORY.DB
// transaction); false, traced, when it is missing.
bool upload_inventory_container(uint8_t kind, const uint8_t* signature, const char* who) {
  std::vector<uint8_t> content;
  if (!inventory_container_exists(kind, signature) || !read_inventory_container(kind, signature, content)) {
    write_trace("warning: %s() : a container of kind %u is missing from the inventory\n", who, uint32_t(kind));
    return false;
  }
  // The job is a zeroed head followed by the raw content, so its size varies with the container.
  // An empty container is sent as the head alone.
  std::vector<uint8_t> job(request_put_container::head_size + content.size());
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[request_put_container::kind] = kind;
  if (!content.empty()) std::memcpy(job.data() + request_put_container::head_size, content.data(), content.size());
  send_job(job.data(), uint32_t(job.size()));
  return true;
}

// Looks the row up by the key in its first two bytes and returns the 16 signature bytes that
// follow. No row gives an empty optional, which the caller treats like a null signature.
std::optional<std::array<uint8_t, 16>> override_signature(uint32_t slot) {
  uint8_t row[animation_row_size] = {};
  put_u16le(row, override_keys[slot]);
  int32_t rc = db_retrieve(inventory_tables.tables[inventory_animations], row, sizeof row, search_equal, "PRIMARY");
  if (rc == db_error_not_found) return std::nullopt;
  if (rc != 0) inventory_database_failure("treat_event_animation_override_unknown", "db_retrieve", rc);
  std::array<uint8_t, 16> signature{};
  std::memcpy(signature.data(), row + animation_row_signature, 16);
  return signature;
}

}  // namespace

void set_skin_signature_reader(std::function<skin_signatures()> reader) {
  std::lock_guard<std::mutex> hold(reader_lock);
  skin_reader = std::move(reader);
}

int32_t treat_event_skin_unknown(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint32_t slot = get_u32le(job + event_skin_unknown::slot);
  // The slot comes from the job and indexes the six signatures below, so it is checked first.
  if (slot >= skin_slots) {
    write_trace("warning: treat_event_skin_unknown() : skin slot %u\n", slot);
    return 0;
  }
  // Taken before the signature is read and held until SET_SKIN is queued, so that a sender using
  // the same lock cannot put its own skin jobs between the picture and the request.
  upload_lock_hold hold(skin_upload_lock);
  const std::array<uint8_t, 16> signature = read_skin_signatures()[slot];
  if (!upload_cached_container(picture_kind, signature.data())) return 0;
  uint8_t request[request_set_skin::size] = {};
  put_u32le(request, REQUEST_TYPE_SET_SKIN);
  put_u32le(request + request_set_skin::slot, slot);
  std::memcpy(request + request_set_skin::signature, signature.data(), 16);
  send_job(request, sizeof request);
  return 0;
}

int32_t treat_event_shape_unknown(uint32_t, const uint8_t*, uint32_t, bool) {
  upload_lock_hold hold(shape_upload_lock);
  // The shape the server asks for is the one sent last: the shape sender's
  // after a shape was worn, else the one the world entry prepared.
  std::array<uint8_t, 16> signature = last_sent_shape_signature();
  if (is_null(signature.data())) signature = own_shape_signature();
  // The lock also covers the choice of signature above, so the container and the request name the
  // same shape.
  if (!upload_cached_container(shape_kind, signature.data())) return 0;
  uint8_t request[request_set_shape::size] = {};
  put_u32le(request, REQUEST_TYPE_SET_SHAPE);
  std::memcpy(request + request_set_shape::signature, signature.data(), 16);
  send_job(request, sizeof request);
  return 0;
}

int32_t treat_event_animation_override_unknown(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint32_t slot = get_u32le(job + event_animation_override_unknown::slot);
  if (slot >= override_slots) {
    write_trace("warning: treat_event_animation_override_unknown() : override slot %u\n", slot);
    return 0;
  }
  // Stays zero when the slot has no row. A null signature needs no container, so the upload is
  // skipped, but the request still goes out with the zeros.
  std::array<uint8_t, 16> signature{};
  {
    // The transaction covers both the row and the container it names; its block ends before the
    // final request is built.
    inventory_transaction transaction;
    std::optional<std::array<uint8_t, 16>> stored = override_signature(slot);
    if (stored) signature = *stored;
    if (!is_null(signature.data()) &&
        !upload_inventory_container(animation_kind, signature.data(), "treat_event_animation_override_unknown"))
      return 0;
  }
  uint8_t request[request_set_animation_override::size] = {};
  put_u32le(request, REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
  put_u32le(request + request_set_animation_override::slot, slot);
  std::memcpy(request + request_set_animation_override::signature, signature.data(), 16);
  send_job(request, sizeof request);
  return 0;
}

int32_t treat_event_personal_animation_unknown(uint32_t, const uint8_t* job, uint32_t, bool) {
  {
    inventory_transaction transaction;
    const char* who = "treat_event_personal_animation_unknown";
    // Each animation has its own flag, and only the flagged ones are uploaded. If B turns out to
    // be missing after A was sent, A's upload stands but no SET_PERSONAL_ANIMATION follows.
    if (job[event_personal_animation_unknown::a_missing] != 0 &&
        !upload_inventory_container(animation_kind, job + event_personal_animation_unknown::animation_a, who))
      return 0;
    if (job[event_personal_animation_unknown::b_missing] != 0 &&
        !upload_inventory_container(animation_kind, job + event_personal_animation_unknown::animation_b, who))
      return 0;
  }
  uint8_t request[request_set_personal_animation::size] = {};
  // The request is the leading part of the event with only the type replaced. This relies on both
  // jobs keeping their shared fields at the same offsets and on the event being at least as long
  // as the request.
  std::memcpy(request, job, sizeof request);
  put_u32le(request, REQUEST_TYPE_SET_PERSONAL_ANIMATION);
  send_job(request, sizeof request);
  return 0;
}

}  // namespace tavrin
