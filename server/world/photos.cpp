/*
 * Takes pictures in from clients or servers and hands them out again, with the container store
 * behind both directions. The three storing handlers differ only in where their job keeps the
 * signature and the picture, so each passes its own frame to one shared routine. That routine
 * checks the size, then the signature, and only then opens a transaction. The fourth handler
 * copies a picture out of the store inside a transaction and builds the reply once that has
 * closed.
 */
#include "server/world/photos.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "protocol/jobs_photos.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/avatar_requests.h"
#include "server/services/channel4_operations.h"
#include "server/world/containers.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Where the signature and the picture lie in a job.
struct photo_frame {
  uint32_t signature_offset;
  uint32_t header_size;
  const char* name;  // for the trace
};
constexpr photo_frame put_photo4_frame{request_put_photo4::signature, request_put_photo4::head_size,
                                       "PUT_PHOTO4"};
constexpr photo_frame sendme_photo_frame{request_sendme_photo::signature,
                                         request_sendme_photo::head_size, "SENDME_PHOTO"};
constexpr photo_frame reply_photo_frame{reply_get_photo::signature, reply_get_photo::head_size,
                                        "REPLY_TYPE_GET_PHOTO"};

// Stores the picture of a photo job in a transaction of its own when its
// bytes match its signature. -1 when the size lies outside the frame's
// bounds.
int32_t store_photo(const photo_frame& frame, uint8_t channel, uint32_t session, uint32_t size,
                    const uint8_t* job) {
  // The lower bound must be tested first because the subtraction is unsigned: a 10-byte job
  // against a 24-byte header would wrap to 4294967282. A job that is exactly its header passes,
  // with a picture of length 0.
  if (size < frame.header_size || size - frame.header_size > photo_max_bytes) return -1;
  const uint8_t* claimed = job + frame.signature_offset;
  const uint8_t* picture = job + frame.header_size;
  uint32_t length = size - frame.header_size;
  signature computed;
  compute_signature(picture, length, computed);
  if (std::memcmp(computed.bytes, claimed, 16) != 0) {
    write_trace("channel=%u  session=%d : %s whose signature does not match its bytes\n",
                uint32_t(channel), int32_t(session), frame.name);
    // A mismatch drops the picture but keeps the sender connected, unlike a size out of bounds.
    return 0;
  }
  // Opened only after the hashing, so that up to 1 MiB of hashing does not lengthen the
  // transaction.
  server_transaction transaction;
  store_container(photo_container_kind, claimed, 0, length, picture);
  return 0;
}

}  // namespace

int32_t treat_request_put_photo4(uint8_t channel, uint32_t session, uint32_t size,
                                 const uint8_t* job) {
  return store_photo(put_photo4_frame, channel, session, size, job);
}

int32_t treat_request_get_photo(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint8_t* wanted = job + request_get_photo::signature;
  // Declared outside the block so that the bytes outlive the transaction they are read in.
  std::vector<uint8_t> picture;
  {
    server_transaction transaction;
    if (!container_exists(photo_container_kind, wanted)) return 0;
    picture = retrieve_container(photo_container_kind, wanted, 0);
  }
  std::vector<uint8_t> reply(photo_reply_header_size + picture.size());
  put_u32le(reply.data(), REPLY_TYPE_GET_PHOTO);
  std::memcpy(reply.data() + reply_get_photo::tag, job + request_get_photo::tag, 4);
  std::memcpy(reply.data() + reply_get_photo::signature, wanted, 16);
  // An empty vector may give a null data pointer, which memcpy must not get even for 0 bytes; the
  // reply is then the header alone.
  if (!picture.empty())
    std::memcpy(reply.data() + photo_reply_header_size, picture.data(), picture.size());
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t treat_reply_get_photo(uint8_t channel, uint32_t session, uint32_t size,
                              const uint8_t* job) {
  return store_photo(reply_photo_frame, channel, session, size, job);
}

int32_t treat_request_sendme_photo(uint8_t channel, uint32_t session, uint32_t size,
                                   const uint8_t* job) {
  return store_photo(sendme_photo_frame, channel, session, size, job);
}

}  // namespace tavrin
