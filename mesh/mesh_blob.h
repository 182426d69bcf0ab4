// mesh/mesh_blob.h: whole-blob operations on the system's binary mesh
// container: its consistency check, triangle count, weight and the texture
// keys of its material groups. The byte layout is mesh/mesh_blob_layout.h.
//
// mesh_blob_check is the guard: it runs on every blob that comes from
// outside (an upload, the cache, the server) and on every blob the editor
// writes, before anything indexes into it. The triangle count and the
// weight run it themselves and treat a failure as a program error; the
// texture list trusts a blob that has passed it. All are pure functions of
// the bytes and may run on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

// Whether the blob is internally consistent (pass or fail, never fatal).
bool mesh_blob_check(const uint8_t* blob, uint32_t length);

// Triangles of the groups of list 1 and, unless first_list_only, of list 2:
// a polygon of m contours with c1..cm corners makes c1 + .. + cm + 2m - 4.
uint32_t mesh_blob_triangle_count(const uint8_t* blob, uint32_t length,
                                  bool first_list_only = false);

// The cost of the mesh, at least 1, from its groups, its triangles, its
// skins and its radius.
uint32_t mesh_blob_weight(const uint8_t* blob, uint32_t length);

// One 96-byte entry per material group, in group order: its six 16-byte
// texture keys (slot 0 from the group record, slot 1 from the group normal
// record, slots 2..5 from the group texture record; zero where absent).
inline constexpr size_t mesh_group_texture_keys_size = 96;
std::vector<uint8_t> mesh_blob_texture_list(const uint8_t* blob, uint32_t length);

}  // namespace tavrin
