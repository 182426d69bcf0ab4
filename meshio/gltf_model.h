// meshio/gltf_model.h: a binary glTF 2.0 file (.glb) read into welded
// points, triangles and materials.
//
// The reader accepts GLB files with a JSON chunk and a binary chunk,
// triangle primitives (modes 4, 5, 6) with POSITION, TEXCOORD_0, COLOR_0
// (checked, not used), JOINTS_0 and WEIGHTS_0, the first skin only, and no
// sparse accessors. Nodes are walked from the scene's roots with their
// matrices; corners that agree in position, skin, texture coordinates and
// material share one point. Skin joints are mapped by node name onto the
// avatar skeleton; a file with a joint that names no avatar bone imports
// unskinned. The third coordinate of every point is negated at the end.
//
// Every failure gives one English text (at most 100 bytes) and an empty
// model. Buffers and images outside the file are read relative to the
// file's folder; a uri with any scheme but "data:" is refused, and a
// memory read has no folder. Any thread; a model belongs to its caller.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/import_build.h"

namespace tavrin {

inline constexpr uint32_t gltf_material_limit = 999;
inline constexpr uint64_t gltf_file_limit = uint64_t(1) << 30;
inline constexpr uint64_t gltf_json_limit = uint64_t(64) << 20;
inline constexpr uint32_t gltf_node_instance_limit = 65536;

// Image byte arrays hold the encoded image file; empty means none.
struct gltf_material {
  uint8_t double_sided = 0;
  float base_colour[4] = {1, 1, 1, 1};
  std::vector<uint8_t> base_colour_image;
  float metallic = 1.0f;
  float roughness = 1.0f;
  std::vector<uint8_t> metallic_roughness_image;
  std::vector<uint8_t> normal_image;
  std::vector<uint8_t> occlusion_image;
  float occlusion_strength = 1.0f;
  float emissive[3] = {0, 0, 0};
};

struct gltf_model {
  std::vector<gltf_material> materials;
  std::vector<import_point> points;
  std::vector<import_triangle> triangles;
  std::vector<import_uv> uvs;  // one entry per point: its texture coordinates
};

// 0, or -1 with the text in `error` and the model emptied.
int gltf_read_glb(std::string_view path, gltf_model& model, std::string& error);
// The same over a whole file in memory; `folder` is where files named by a
// uri are looked for (empty: nowhere).
int gltf_read_glb_memory(std::span<const uint8_t> file, std::string_view folder, gltf_model& model,
                         std::string& error);
// Releases the images and empties the model.
void gltf_free_model(gltf_model& model);

}  // namespace tavrin
