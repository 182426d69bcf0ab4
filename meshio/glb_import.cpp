// meshio/glb_import.cpp: the glTF import driver.
#include "meshio/glb_import.h"

#include <algorithm>

#include "mesh/model/meshed_materials.h"
#include "meshio/gltf_model.h"
#include "meshio/import_build.h"

namespace tavrin {

namespace {

meshed_material_params params_of(const gltf_material& g) {
  meshed_material_params p;
  std::copy(std::begin(g.base_colour), std::end(g.base_colour), p.colour);
  // With a metallic-roughness image both values keep their defaults here, because import_material
  // hands the two factors to build_pbr_textures instead.
  if (g.metallic_roughness_image.empty()) {
    p.metallic = std::clamp(g.metallic, 0.0f, 1.0f);
    // Smoothness is the reverse of roughness: 0.3 gives 0.7. The cap of 0.99 keeps it at about
    // 0.01 or more, even for a roughness of 1.
    p.smoothness = 1.0f - std::clamp(g.roughness, 0.0f, 0.99f);
  }
  std::copy(std::begin(g.emissive), std::end(g.emissive), p.emissive);
  return p;
}

int import_material(texture_import& ti, gltf_material& g) {
  const int32_t number = meshed_add_material(ti.model);
  // The calls below are not given the material's number, so it has to be selected before its
  // parameters and textures are set.
  meshed_select_material(ti.model, number);
  meshed_set_material_params(ti.model, params_of(g));
  if (import_material_texture(ti, g.base_colour_image, 0) < 0) return -1;
  if (import_material_texture(ti, g.normal_image, 1) < 0) return -1;
  return build_pbr_textures(ti, g.metallic_roughness_image, g.occlusion_image, g.metallic, g.roughness,
                            g.occlusion_strength);
}

}  // namespace

int import_glb(meshed_model& m, std::string_view path, const texture_store& store,
               std::vector<meshed_texture_key>& keys, std::string& error) {
  gltf_model model;
  // Reading comes before anything is emptied, so an unreadable file leaves the mesh model and the
  // keys as they were.
  if (gltf_read_glb(path, model, error) < 0) return -1;
  keys.clear();
  keys.reserve(model.materials.size() * meshed_texture_slots);
  meshed_reset(m);
  texture_import ti{m, store, keys};
  for (gltf_material& g : model.materials) {
    if (import_material(ti, g) < 0) {
      error = "texture error";
      gltf_free_model(model);
      return -1;
    }
  }
  // Added after the file's own materials, so it does not shift their order.
  const int32_t default_material = meshed_add_material(m);
  build_import_points(m, model.points);
  // Needs the point positions, so it must run before they are freed below.
  orient_import_triangles(model.points, model.triangles);
  // Swapping with an empty vector releases the memory before the polygons are built, which
  // clearing alone would not.
  std::vector<import_point>().swap(model.points);  // the mesh model holds them now
  build_import_polygons(m, model.triangles, model.uvs, uint16_t(default_material));
  gltf_free_model(model);
  return 0;
}

}  // namespace tavrin
