// mesh/mesh_blob.h: whole-blob operations on the system's binary mesh
// container: its consistency check, triangle count, weight and the texture
// keys of its material groups.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// Whether the blob is internally consistent (pass or fail, never fatal).
bool mesh_blob_check(const uint8_t* blob, uint32_t length);
uint32_t mesh_blob_triangle_count(const uint8_t* blob, uint32_t length);
uint32_t mesh_blob_weight(const uint8_t* blob, uint32_t length);
// One 96-byte entry per material group: its six 16-byte texture keys.
std::vector<uint8_t> mesh_blob_texture_list(const uint8_t* blob, uint32_t length);

}  // namespace tavrin
