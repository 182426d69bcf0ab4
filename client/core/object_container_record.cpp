/*
 * Splits raw container bytes into a header and whole entries, and empties a record again.
 */
#include "client/core/object_container_record.h"

#include <cstring>

namespace tavrin {

bool copy_header_and_entries(std::vector<object_container_entry>& entries,
                             object_container_header& header, const uint8_t* content,
                             size_t length) {
  if (content == nullptr || length < object_container_header_size) return false;
  std::memcpy(header.data(), content, object_container_header_size);
  // Rounds down: 2850 bytes leave 210 after the header, which is two entries and 50 ignored bytes.
  size_t count = (length - object_container_header_size) / object_container_entry_size;
  entries.assign(count, object_container_entry{});
  const uint8_t* at = content + object_container_header_size;
  for (object_container_entry& entry : entries) {
    std::memcpy(entry.data(), at, object_container_entry_size);
    at += object_container_entry_size;
  }
  return true;
}

void release_object_container_record(object_container_record& record) {
  // The callbacks must run before the items are cleared, since clearing destroys them.
  for (object_container_item& item : record.items)
    if (item.release) item.release();
  record.items.clear();
  // Clearing alone keeps the capacity; this asks for the memory to be given back.
  record.items.shrink_to_fit();
  record.entries.clear();
  record.entries.shrink_to_fit();
  record.header.fill(0);
}

}  // namespace tavrin
