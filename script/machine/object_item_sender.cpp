/*
 * Packs an object item's stored container into one event and queues it for a client on channel 6.
 * The builder works only on its arguments and reports a container it can't use with an empty
 * event. The sender first checks that the container can be read, then fetches it whole, builds the
 * event and puts the job, tracing the two failures with different messages.
 */
#include "script/machine/object_item_sender.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/dispatch_io.h"
#include "server/world/containers.h"
#include "server/world/object_containers.h"
#include "transport/job_types.h"

namespace tavrin::script {

std::vector<uint8_t> build_object_item_event(const uint8_t item_row[item_row_size], const std::vector<uint8_t>& container,
                                             uint32_t mode, bool temporary, uint32_t extra) {
  // Must come before the subtraction, which would wrap around for a shorter container.
  if (container.size() < object_container_header_size) return {};
  const size_t entry_bytes = container.size() - object_container_header_size;
  // The entries must fill the rest exactly: 2880 bytes are the 2640-byte header and 3 entries of
  // 80, while 2890 bytes are refused.
  if (entry_bytes % object_container_item_size != 0) return {};
  const size_t count = entry_bytes / object_container_item_size;
  if (count > object_item_entry_limit) return {};
  // Sized once for everything and zero-filled, so the writes below stay inside it. Two entries
  // make 2849 bytes.
  std::vector<uint8_t> event(object_container_event_entries + entry_bytes, 0);
  put_u32le(event.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  put_u32le(event.data() + 4, mode);
  event[object_item_event_temporary] = temporary ? 1 : 0;
  std::memcpy(event.data() + object_item_event_name, item_row + item_name, 32);
  put_u32le(event.data() + object_item_event_extra, extra);
  std::memcpy(event.data() + object_container_event_header, container.data(), object_container_header_size);
  put_u32le(event.data() + object_container_event_count, static_cast<uint32_t>(count));
  // A container with a header but no entries is valid and goes out with count 0.
  if (entry_bytes)
    std::memcpy(event.data() + object_container_event_entries, container.data() + object_container_header_size,
                entry_bytes);
  return event;
}

int32_t send_object_item(uint32_t session, const uint8_t item_row[item_row_size], uint32_t mode, bool temporary,
                         uint32_t extra) {
  const uint8_t* signature = item_row + item_content;
  uint8_t head[8000];
  // The head is read only to tell a container that is not stored from one that is unusable; its
  // bytes are not used afterwards.
  if (!read_container_head(object_container_kind, signature, head)) {
    write_trace("warning: send_object_item() : object container of item %u not stored\n",
                get_u32le(item_row + item_number));
    return 0;
  }
  const std::vector<uint8_t> container = retrieve_container(object_container_kind, signature, 0);
  const std::vector<uint8_t> event = build_object_item_event(item_row, container, mode, temporary, extra);
  // An empty event can only mean a refused container, since even one without entries has 2689
  // bytes.
  if (event.empty()) {
    write_trace("warning: send_object_item() : object container of item %u has more than %u entries or a bad size\n",
                get_u32le(item_row + item_number), object_item_entry_limit);
    return 0;
  }
  server_io().put_job(channel_number{6}, connection_number{session}, event.data(), static_cast<uint32_t>(event.size()));
  return 0;
}

}  // namespace tavrin::script
