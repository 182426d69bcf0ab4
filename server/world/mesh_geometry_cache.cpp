/*
 * Shares one built ray geometry among all users of the same mesh signature. Acquiring looks the
 * signature up in a map; a new entry goes through reading the blob, checking it, extracting
 * triangles and building the geometry with its box. Releasing reverses this when the last user
 * goes. The map and the byte total have to change in step, so each acquire that returned an entry
 * needs exactly one release.
 */
#include "server/world/mesh_geometry_cache.h"

#include <map>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_triangles.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin {

namespace {

// Each entry is allocated on its own, so a pointer handed out by acquire stays valid while other
// entries come and go.
std::map<std::array<uint8_t, 16>, std::unique_ptr<mesh_geometry_entry>> cache;
uint64_t total_bytes = 0;

std::array<uint8_t, 16> key_of(const uint8_t signature[16]) {
  std::array<uint8_t, 16> key;
  std::copy(signature, signature + 16, key.begin());
  return key;
}

// The stored blob, or empty with a trace line when it is missing or fails
// the mesh check.
std::vector<uint8_t> read_index_mesh(const uint8_t signature[16]) {
  // The head serves only to tell a missing container from a damaged one; its bytes are not used.
  std::vector<uint8_t> head(container_row_size);
  if (!read_container_head(mesh_container_kind, signature, head.data())) {
    write_trace("error: mesh index : mesh %02x%02x%02x is not stored\n",
                uint32_t(signature[0]), uint32_t(signature[1]), uint32_t(signature[2]));
    return {};
  }
  std::vector<uint8_t> blob = retrieve_container(mesh_container_kind, signature, 0);
  if (!mesh_blob_check(blob.data(), uint32_t(blob.size()))) {
    write_trace("error: mesh index : mesh %02x%02x%02x fails the mesh check\n",
                uint32_t(signature[0]), uint32_t(signature[1]), uint32_t(signature[2]));
    return {};
  }
  return blob;
}

void build_geometry(mesh_geometry_entry& entry) {
  const std::vector<uint8_t> blob = read_index_mesh(entry.signature.data());
  if (blob.empty()) return;
  std::vector<working_triangle> triangles = mesh_blob_triangles(blob.data(), uint32_t(blob.size()), triangle_use::ray_index).triangles;
  if (triangles.empty()) return;
  entry.geometry = std::make_unique<ray_geometry>(build_ray_geometry(std::move(triangles)));
  collision_mesh_box(*entry.geometry, entry.box_min, entry.box_max);
  // Release computes the size again to subtract it, so a cached geometry must not change or the
  // total drifts.
  total_bytes += ray_geometry_size(*entry.geometry);
}

}  // namespace

mesh_geometry_entry* acquire_mesh_geometry(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return nullptr;
  // An entry whose build failed stays in the map too, so further acquires do not read the
  // container again while it has users.
  auto& slot = cache[key_of(signature)];
  if (!slot) {
    slot = std::make_unique<mesh_geometry_entry>();
    slot->signature = key_of(signature);
    build_geometry(*slot);
  }
  ++slot->user_count;
  return slot.get();
}

void release_mesh_geometry(mesh_geometry_entry* entry) {
  if (!entry) return;
  if (entry->user_count == 0) program_error("release_mesh_geometry: the entry has no user");
  if (--entry->user_count > 0) return;
  if (entry->geometry) total_bytes -= ray_geometry_size(*entry->geometry);
  // This destroys the entry, so the caller's pointer is dead afterwards.
  cache.erase(entry->signature);
}

uint64_t mesh_geometry_total_bytes() { return total_bytes; }

size_t mesh_geometry_entry_count() { return cache.size(); }

}  // namespace tavrin
