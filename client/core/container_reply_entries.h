// client/core/container_reply_entries.h: the entries of a container reply
// (REPLY_TYPE_CONTAINERS on channel 6, REPLY_TYPE_CONTAINERS_SLOW on channel
// 7): after the 5-byte head, {kind, level, signature, u32 length} and the
// length's content bytes, to the end of the job. Pure function; any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct container_reply_entry_view {
  uint8_t kind;
  uint8_t level;
  const uint8_t* signature;
  const uint8_t* content;
  uint32_t length;
};

// The reply's tag and entries. False (with a trace line naming `handler`)
// when the job is shorter than its head, an entry runs past the end of the
// job, or a content is above `content_limit` bytes: the whole job is refused.
bool read_container_reply(const uint8_t* job, uint32_t size, uint32_t content_limit, const char* handler,
                          uint8_t& tag, std::vector<container_reply_entry_view>& entries);

}  // namespace tavrin
