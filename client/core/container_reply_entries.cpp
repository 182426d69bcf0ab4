/*
 * Cuts a container reply into views without copying any content. The views point into the job and
 * are valid only as long as it is.
 */
#include "client/core/container_reply_entries.h"

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

bool read_container_reply(const uint8_t* job, uint32_t size, uint32_t content_limit, const char* handler,
                          uint8_t& tag, std::vector<container_reply_entry_view>& entries) {
  // When a later entry is refused, the views found before it stay in the list, so callers must not
  // use the list after false.
  entries.clear();
  if (size < reply_containers::head_size) {
    write_trace("warning: %s() : reply of %u bytes\n", handler, size);
    return false;
  }
  tag = job[reply_containers::tag];
  uint32_t at = reply_containers::head_size;
  while (at < size) {
    const uint32_t left = size - at;
    if (left < container_reply_entry::size) {
      write_trace("warning: %s() : entry head at %u runs past the job\n", handler, at);
      return false;
    }
    const uint8_t* entry = job + at;
    uint32_t length = get_u32le(entry + container_reply_entry::length);
    // The length is compared with the room left, because adding it to the position could wrap
    // around 32 bits. With 100 bytes after the entry head, 100 fits and 101 is refused.
    if (length > content_limit || length > left - container_reply_entry::size) {
      write_trace("warning: %s() : entry of %u bytes at %u does not fit\n", handler, length, at);
      return false;
    }
    entries.push_back({entry[container_reply_entry::kind], entry[container_reply_entry::stored],
                       entry + container_reply_entry::signature, entry + container_reply_entry::size, length});
    at += container_reply_entry::size + length;
  }
  return true;
}

}  // namespace tavrin
