#include "server/world/mesh_geometry_cache.h"

#include <map>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_polygons.h"
#include "mesh/triangulation.h"
#include "server/tables/layout_container2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin {

namespace {

// Groups with this flag are closed volumes that rays pass into: no triangles.
constexpr uint8_t closed_volume_flag = 1;

std::map<std::array<uint8_t, 16>, std::unique_ptr<mesh_geometry_entry>> cache;
uint64_t total_bytes = 0;

std::array<uint8_t, 16> key_of(const uint8_t signature[16]) {
  std::array<uint8_t, 16> key;
  std::copy(signature, signature + 16, key.begin());
  return key;
}

void add_polygon_triangles(std::span<const uint32_t> corners, std::span<const mesh_point> points,
                           uint8_t flag, std::vector<working_triangle>& out) {
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    working_triangle w;
    for (int c = 0; c < 3; ++c) {
      const mesh_point& p = points[corners[t + c]];
      w.corners[c][0] = p.x, w.corners[c][1] = p.y, w.corners[c][2] = p.z;
    }
    w.material = flag;
    out.push_back(w);
  }
}

// The stored blob, or empty with a trace line when it is missing or fails
// the mesh check.
std::vector<uint8_t> read_index_mesh(const uint8_t signature[16]) {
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
  std::vector<working_triangle> triangles = mesh_index_triangles(blob.data(), uint32_t(blob.size()));
  if (triangles.empty()) return;
  entry.geometry = std::make_unique<ray_geometry>(build_ray_geometry(std::move(triangles)));
  collision_mesh_box(*entry.geometry, entry.box_min, entry.box_max);
  total_bytes += ray_geometry_size(*entry.geometry);
}

}  // namespace

std::vector<working_triangle> mesh_index_triangles(const uint8_t* blob, uint32_t length) {
  std::vector<working_triangle> out;
  mesh_layout layout;
  if (!mesh_blob_layout(blob, length, layout)) return out;
  const std::vector<mesh_group_view> groups = mesh_blob_groups(blob, layout);
  if (groups.empty()) return out;
  const std::vector<mesh_point> points = mesh_blob_points(blob, layout);
  // Room for every polygon's triangles: corners + 2 contours - 4 polygons.
  out.reserve(size_t(mesh_corner_total(layout.header, layout.extension) +
                     2 * uint64_t(layout.header.contour_count) - 4 * uint64_t(layout.header.polygon_count)));
  polygon_triangulator triangulator(points.size());
  mesh_polygon_reader reader(blob, layout);
  mesh_polygon_view polygon;
  for (const mesh_group_view& group : groups)
    for (uint32_t i = 0; i < group.polygon_count && reader.next(polygon); ++i)
      if (group.flags != closed_volume_flag)
        add_polygon_triangles(triangulator.triangulate(points, polygon), points, group.flags, out);
  return out;
}

mesh_geometry_entry* acquire_mesh_geometry(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return nullptr;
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
  cache.erase(entry->signature);
}

uint64_t mesh_geometry_total_bytes() { return total_bytes; }

size_t mesh_geometry_entry_count() { return cache.size(); }

}  // namespace tavrin
