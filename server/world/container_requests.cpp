/*
 * Answers which containers are stored and takes in uploaded ones. An upload is keyed by the
 * signature computed from its own bytes; a picture is decoded first, then one transaction checks
 * the containers the content names, stores it and adds the references it holds. Checking and
 * counting share that transaction so that both see the same stored rows. The lower levels of a new
 * picture are derived only after the transaction's scope has closed, and the waiters are served
 * last. A refusal leaves through -1 before any of these later steps.
 */
#include "server/world/container_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "images/rgba_image.h"
#include "mesh/mesh_blob.h"
#include "protocol/jobs_containers.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "images/container_blob.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_request_frame.h"
#include "images/picture_levels.h"
#include "server/world/texture_levels.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t signature_size = 16;
constexpr uint32_t test_reply_head_size = reply_test_containers_exist::head_size;

// Whether a named container is stored at level 0 (where its count lives);
// the null signature names nothing.
bool is_named_container_stored(uint8_t kind, const uint8_t* signature) {
  // The null signature passes without a lookup, so a mesh with an untextured group or a particle
  // without a picture is not refused for it.
  if (is_null_signature(signature)) return true;
  std::vector<uint8_t> row(container_row_size);
  return read_container_head(kind, signature, row.data());
}

// Finds a container stored at level 0 and refreshes its release stamp,
// whatever its count.
bool touch_if_stored(uint8_t kind, const uint8_t* signature) {
  std::vector<uint8_t> row(container_row_size);
  if (!read_container_head(kind, signature, row.data())) return false;
  // Only the stamp differs from the row just read, so the count and the first content bytes go
  // back unchanged.
  put_i64le(row.data() + container_release_stamp, new_time_stamp());
  write_container_head(row.data());
  return true;
}

bool is_mesh_acceptable(const uint8_t* content, uint32_t length, const char*& reason) {
  // The check must come before the texture list is taken, which reads the same bytes as a mesh.
  // The comma expression sets the reason and still returns false.
  if (!mesh_blob_check(content, length)) return reason = "the mesh check fails", false;
  std::vector<uint8_t> keys = mesh_blob_texture_list(content, length);
  // The list is a flat run of 16-byte signatures. The bound asks for a whole signature at each
  // step, so 32 bytes give two lookups and an empty list gives none, which accepts the mesh.
  for (size_t at = 0; at + signature_size <= keys.size(); at += signature_size)
    if (!is_named_container_stored(texture_container_kind, keys.data() + at))
      return reason = "a texture is not stored", false;
  return true;
}

// Decodes the picture within its budget: the caller holds no transaction, so
// a large or hostile picture never keeps the database from other sessions.
bool is_picture_acceptable(const uint8_t* content, uint32_t length, const char*& reason) {
  // The length is tested first because the format is read from the header, which a shorter content
  // does not hold in full.
  if (length < container_blob_header_size) return reason = "the picture is too short", false;
  if (blob_format_of(content) != blob_picture_format)
    return reason = "the picture format is unknown", false;
  rgba_image picture;
  int32_t rc = unpack_container_blob(content, length, picture);
  // The budget result is told apart from the other failures only for the trace; both refuse the
  // upload. The decoded picture is dropped on return, since the original bytes are what gets
  // stored.
  if (rc == picture_over_budget) return reason = "the picture is over its budget", false;
  if (rc != 0) return reason = "the picture cannot be read", false;
  return true;
}

bool is_object_container_acceptable(const uint8_t* content, uint32_t length,
                                    const char*& reason) {
  std::vector<named_container> names;
  if (!put_container_helper(content, length, names))
    return reason = "the object container cannot be read", false;
  // Each name carries its own kind, so meshes and item contents are looked up under the kind they
  // will later be counted under.
  for (const named_container& c : names)
    if (!is_named_container_stored(c.kind, c.signature))
      return reason = "a named container is not stored", false;
  return true;
}

bool is_particle_acceptable(const uint8_t* content, uint32_t length, const char*& reason) {
  // The minimum of 32 bytes also guarantees that the signature at bytes 8..23 lies inside the
  // content, both here and when add_held_references reads it again.
  if (length < particle_container_min_size) return reason = "the particle is too short", false;
  if (!is_named_container_stored(texture_container_kind, content + particle_picture_signature))
    return reason = "the particle's picture is not stored", false;
  return true;
}

// The references a newly stored container holds on the ones it names.
void add_held_references(uint8_t kind, const uint8_t* content, uint32_t length) {
  // Runs only on content that is_upload_acceptable has passed in the same transaction: the
  // particle branch reads its signature without a length check of its own, and a reference to a
  // container without page 0 would end the process. Kinds other than these three hold no
  // references here.
  if (kind == object_container_kind) add_object_container_references(true, content, length);
  if (kind == mesh_container_kind) add_mesh_texture_references(true, content, length);
  if (kind == particle_container_kind)
    update_server_container_references(texture_container_kind,
                                       content + particle_picture_signature, true);
}

// The value new_picture tells the caller that lower levels remain to be derived. A picture that
// was already there counts as stored, so its levels are not derived a second time.
enum class upload_result { refused, stored, new_picture };

void trace_refusal(uint8_t kind, const uint8_t signature[16], const char* reason) {
  write_trace("error: put_container() : typ=%u signature=%02x%02x%02x refused: %s\n",
              uint32_t(kind), uint32_t(signature[0]), uint32_t(signature[1]),
              uint32_t(signature[2]), reason);
}

// Checks what needs the tables and stores the upload in one transaction.
upload_result store_upload(uint8_t kind, const uint8_t signature[16], uint8_t level,
                           uint32_t length, const uint8_t* content) {
  server_transaction transaction;
  const char* reason = "";
  if (!is_upload_acceptable(kind, content, length, reason)) {
    trace_refusal(kind, signature, reason);
    // Up to here the checks have only read rows, so giving up the transaction loses no work.
    transaction.cancel_at_exit();
    return upload_result::refused;
  }
  // A container that was already stored took its references when it was first stored. Adding them
  // again on a repeated upload would leave the counts too high, and the named containers would
  // never fall back to 0.
  if (!store_container(kind, signature, level, length, content)) return upload_result::stored;
  if (kind != texture_container_kind) {
    add_held_references(kind, content, length);
    return upload_result::stored;
  }
  // Called while the transaction is still open, so the mark belongs to the same change as the new
  // picture; the derivation itself waits for the caller.
  set_pending_texture_levels(signature, level);
  return upload_result::new_picture;
}

}  // namespace

bool is_upload_readable(uint8_t kind, const uint8_t* content, uint32_t length,
                        const char*& reason) {
  if (kind == texture_container_kind) return is_picture_acceptable(content, length, reason);
  return true;
}

// Only kinds that name other containers are examined. Pictures fall to the default and pass, so a
// caller must have run is_upload_readable on them before.
bool is_upload_acceptable(uint8_t kind, const uint8_t* content, uint32_t length,
                          const char*& reason) {
  switch (kind) {
    case mesh_container_kind: return is_mesh_acceptable(content, length, reason);
    case object_container_kind: return is_object_container_acceptable(content, length, reason);
    case particle_container_kind: return is_particle_acceptable(content, length, reason);
    default: return true;
  }
}

int32_t treat_request_test_containers_exist(uint8_t channel, uint32_t session,
                                            uint32_t request_number, uint8_t kind, uint32_t size,
                                            const uint8_t* signatures) {
  // Integer division drops an incomplete signature at the end: 40 bytes give 2 signatures and the
  // last 8 bytes are not read. Signatures beyond the limit get no answer byte, so the reply may be
  // shorter than the request implies.
  const uint32_t count = std::min(size / signature_size, test_containers_exist_limit);
  std::vector<uint8_t> reply(test_reply_head_size + count);
  put_u32le(reply.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(reply.data() + reply_test_containers_exist::request_number, request_number);
  reply[reply_test_containers_exist::kind] = kind;
  {
    server_transaction transaction;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* signature = signatures + signature_size * i;
      // The null signature gets no special treatment here; it is looked up like any other.
      const bool stored = touch_if_stored(kind, signature);
      write_trace("info: test container typ=%u signature=%02x%02x%02x exists=%s\n",
                  uint32_t(kind), uint32_t(signature[0]), uint32_t(signature[1]),
                  uint32_t(signature[2]), stored ? "true" : "false");
      reply[test_reply_head_size + i] = stored ? 1 : 0;
    }
  }
  // Sent after the block above has closed the transaction, so the database is not held while the
  // reply is queued.
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t treat_request_put_container(uint8_t, uint32_t session, uint8_t kind, uint32_t size,
                                    const uint8_t* content) {
  // The key comes from the received bytes alone, so equal contents of one kind meet at the same
  // key and a client cannot choose the name its upload is stored under.
  signature computed;
  compute_signature(content, size, computed);
  const uint8_t* sig = computed.bytes;
  write_trace("info: put_container typ=%u signature=%02x%02x%02x\n", uint32_t(kind),
              uint32_t(sig[0]), uint32_t(sig[1]), uint32_t(sig[2]));
  const char* reason = "";
  if (!is_upload_readable(kind, content, size, reason)) {
    trace_refusal(kind, sig, reason);
    return -1;
  }
  // For a picture the level is a header byte; is_upload_readable has already required a whole
  // header. The size test keeps the read inside the content, and other kinds go to level 0.
  const uint8_t level =
      kind == texture_container_kind && size > blob_level ? content[blob_level] : 0;
  const upload_result result = store_upload(kind, sig, level, size, content);
  if (result == upload_result::refused) return -1;
  // Needs the stored picture, so it follows store_upload, and it precedes the waiters so that they
  // are served when the lower levels have been treated.
  if (result == upload_result::new_picture) derive_texture_levels(sig, level);
  // Also runs when the content was already stored, because a wish may be waiting for that
  // signature all the same.
  serve_container_waiters(sig);
  note_object_activity(session, activity_container_uploaded);
  return 0;
}

}  // namespace tavrin
