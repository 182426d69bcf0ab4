// meshio/obj_import.cpp: the OBJ import driver.
#include "meshio/obj_import.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "images/texture_preparation.h"
#include "mesh/model/meshed_materials.h"
#include "mesh/model/meshed_pool_edits.h"

namespace tavrin {

namespace {

// Together the two constants bound a stored coordinate to 32.767 * 100000 = 3276700 units, well
// within int32_t.
constexpr double model_range_metres = 32.767;
constexpr double units_per_metre = 100000.0;

// Loads a material's diffuse texture into slot 0 of the current material;
// 0 also when the picture cannot be read (no texture then).
int load_obj_texture(texture_import& ti, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (load_texture_image(path, bytes, 0) < 0 || bytes.empty()) return 0;
  return store_texture_bytes(ti, bytes, 0);
}

meshed_uv uv_of(const obj_import_store& store, const obj_corner& c) {
  // A corner without a texture coordinate carries index 0, so in a file with no vt lines it ends
  // up here and gets a default meshed_uv.
  if (c.uv >= store.uvs.size()) return {};
  return meshed_uv{store.uvs[c.uv][0], store.uvs[c.uv][1]};
}

}  // namespace

void build_obj_points(meshed_model& m, const obj_import_store& store) {
  double largest = 0;
  for (const auto& p : store.points)
    for (float v : p) largest = std::max(largest, std::fabs(double(v)));
  // One factor serves all three axes, so proportions hold. A largest coordinate of 65.534 gives
  // 0.5 * 100000 = 50000 and lands on 3276700.
  const double scale = (largest > model_range_metres ? model_range_metres / largest : 1.0) * units_per_metre;
  for (const auto& p : store.points) {
    meshed_position q;
    q.x = int32_t(std::nearbyint(double(p[0]) * scale));
    q.y = int32_t(std::nearbyint(double(p[1]) * scale));
    q.z = int32_t(std::nearbyint(-double(p[2]) * scale));
    // Points go in unfiltered and in store order, because the polygons pass corner.point on as the
    // model's point number.
    meshed_add_point(m, q);
  }
}

void build_obj_polygons(meshed_model& m, const obj_import_store& store) {
  for (const obj_face& face : store.faces) {
    const obj_corner* corners = store.corners.data() + face.first_corner;
    const uint32_t n = face.corner_count;
    // read_face keeps no face under three corners, so these reads stay in range. Points are
    // compared by number, not by position.
    if (corners[0].point == corners[1].point || corners[1].point == corners[2].point ||
        corners[0].point == corners[2].point)
      continue;
    const int32_t p = meshed_add_polygon(m);
    meshed_set_polygon_material(m, p, face.material);
    for (uint32_t c = 0; c < n; ++c) {
      // Negating z mirrors the shape, so the corners are taken backwards to keep the face's front
      // side: 0 1 2 3 becomes 3 2 1 0.
      const obj_corner& corner = corners[n - 1 - c];
      if (c < 3) {
        meshed_set_corner_point(m, p, 0, int32_t(c), corner.point);
        meshed_set_corner_data(m, p, 0, int32_t(c), uv_of(store, corner));
      } else {
        meshed_model_operation(m, p, 0, int32_t(c), corner.point, uv_of(store, corner));
      }
    }
  }
}

int import_obj_file(meshed_model& m, std::string_view path, const texture_store& textures,
                    std::vector<meshed_texture_key>& keys, std::string& error) {
  auto store = std::make_unique<obj_import_store>();
  if (read_obj_file(*store, path, error) < 0) return -1;
  drop_unused_obj_points(*store);
  keys.clear();
  keys.reserve(store->material_textures.size());
  meshed_reset(m);
  texture_import ti{m, textures, keys};
  const std::string_view folder = obj_folder_of(path);
  for (const std::string& texture : store->material_textures) {
    // The new material has to be current before its texture loads, since the texture goes to the
    // current material.
    meshed_select_material(m, meshed_add_material(m));
    if (!texture.empty() && load_obj_texture(ti, obj_join_path(folder, texture)) < 0) {
      error = "texture error";
      return -1;
    }
  }
  // Added last so that the usemtl materials keep the indexes stored in the faces. Without any
  // usemtl line, faces carry material 0, which is this one.
  meshed_add_material(m);
  build_obj_points(m, *store);
  build_obj_polygons(m, *store);
  return 0;
}

}  // namespace tavrin
