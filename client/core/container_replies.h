// client/core/container_replies.h: the two container answers of channel 6.
//
// REPLY_TYPE_CONTAINERS: every container is stored in the cache first (in
// the event cache's transaction when the reply was held with the object
// events, else in one of its own), then each entry is handed to the party
// that the request tag names:
//   1 the items being received        13 the object editor's containers
//   2 the editor's awaited kind-4 one  3 the script listing
//   4 the animation request step       5 an avatar's picture
//   6 the inventory's waiting list     8, 9, 11 the avatars (kinds 9, 2, 7)
//   12 the chat pictures (kind 1)      15 the sky
//   7 and every other tag: only stored.
// A reply whose entry runs past the job or holds more than 10 MiB is refused
// and its connection dropped.
//
// REPLY_TYPE_TEST_CONTAINERS_EXIST: one answer byte per tested signature
// (1: the server stores it); the request number names the waiting party:
// 7 and 8 the editors (kinds 0 and 1 only), 15, 3001, 3002 the upload
// queues, 3000 the editor's mesh, 100000 + serial a dropped picture,
// 200000 + i a chat picture. Uploads are REQUEST_TYPE_PUT_CONTAINER with the
// highest cached level.
//
// Channel-6 thread.
#pragma once
#include <cstdint>
#include <mutex>

namespace tavrin {

constexpr uint32_t reply_content_limit = 10485760;
constexpr uint32_t test_exist_reply_limit = 9009;

int32_t treat_reply_containers(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size,
                               bool in_transaction);
int32_t treat_reply_test_containers_exist(uint8_t channel, uint32_t session, const uint8_t* job,
                                          uint32_t size);

// The kind-4 container the object editor waits for (tag 2).
void await_editor_client_data(const uint8_t signature[16]);
bool editor_awaits_client_data();

// Sends the cached container (its highest level) to the server; false,
// traced, when it is not cached. Opens its own cache transaction.
bool upload_cached_container(uint8_t kind, const uint8_t signature[16]);

}  // namespace tavrin
