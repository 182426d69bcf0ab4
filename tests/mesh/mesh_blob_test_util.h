// tests/mesh/mesh_blob_test_util.h: reaching into a built container by its
// named layout, for tests that break one field of a valid blob.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {

using blob_bytes = std::vector<uint8_t>;

inline uint64_t section_offset(const blob_bytes& blob, int section) {
  mesh_layout layout;
  mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout);
  return layout.offsets[section];
}

inline uint8_t* section_at(blob_bytes& blob, int section) {
  return blob.data() + section_offset(blob, section);
}

inline uint8_t* extension_at(blob_bytes& blob) { return blob.data() + mesh_header::size; }

}  // namespace tavrin
