#include "mesh/mesh_blob.h"

namespace tavrin {

// Placeholders until the mesh container reader lands: no blob passes.
bool mesh_blob_check(const uint8_t*, uint32_t) { return false; }
uint32_t mesh_blob_triangle_count(const uint8_t*, uint32_t) { return 0; }
uint32_t mesh_blob_weight(const uint8_t*, uint32_t) { return 1; }
std::vector<uint8_t> mesh_blob_texture_list(const uint8_t*, uint32_t) { return {}; }

}  // namespace tavrin
