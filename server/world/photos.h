// server/world/photos.h: profile photos, stored as containers of kind 11:
// uploaded by their owner (PUT_PHOTO4), asked for by anyone (GET_PHOTO),
// and handed in by clients or other servers that the server asked for one
// (REPLY_TYPE_GET_PHOTO, SENDME_PHOTO).
//
// A picture is stored only when the signature in the job is the signature
// of its bytes (foundation/crypto/signature.h); anything else stores
// nothing, because the first content stored under a signature is kept for
// ever. A job whose size lies outside its bounds (its header up to 1 MiB of
// picture) disconnects the sender (-1).
//
// Channel-4 thread; each request's database work is one transaction.
#pragma once
#include <cstdint>

#include "protocol/jobs_photos.h"

namespace tavrin {

// The header of REPLY_TYPE_GET_PHOTO (type, tag, signature): the picture
// bytes follow. (PUT_PHOTO4 and SENDME_PHOTO have the channel-2 photo's
// header, photo_header_size of server/services/avatar_requests.h.)
constexpr uint32_t photo_reply_header_size = reply_get_photo::head_size;

// PUT_PHOTO4: the sender must be logged in.
int32_t treat_request_put_photo4(uint8_t channel, uint32_t session, uint32_t size,
                                 const uint8_t* job);
// GET_PHOTO: the stored photo with the request's tag; nothing when the
// photo is not stored. Any sender.
int32_t treat_request_get_photo(uint8_t channel, uint32_t session, const uint8_t* job);
// REPLY_TYPE_GET_PHOTO and SENDME_PHOTO: any sender.
int32_t treat_reply_get_photo(uint8_t channel, uint32_t session, uint32_t size,
                              const uint8_t* job);
int32_t treat_request_sendme_photo(uint8_t channel, uint32_t session, uint32_t size,
                                   const uint8_t* job);

}  // namespace tavrin
