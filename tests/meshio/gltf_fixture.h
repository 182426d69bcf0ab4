// tests/meshio/gltf_fixture.h: GLB files for the reader's tests, written by
// tests/meshio/glb_fixture.py from a description, and tinygltf as the
// oracle that a valid fixture is a glTF file.
#pragma once
#include <nlohmann/json.hpp>
// The same configuration as the binary's tinygltf implementation.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {

inline std::string gltf_temp_path(const std::string& name) { return testing::TempDir() + "/" + name; }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the GLB of a description to `name` in the temporary folder.
inline std::string write_glb_fixture(const nlohmann::json& description, const std::string& name) {
  const std::string desc_path = gltf_temp_path(name + ".json"), out = gltf_temp_path(name);
  std::ofstream(desc_path) << description.dump();
  const std::string command = "/usr/bin/python3 " TAVRIN_SOURCE_DIR "/tests/meshio/glb_fixture.py " + desc_path + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

inline bool tinygltf_accepts(const std::string& path) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string err, warn;
  loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                           int, void*) { return true; },
                        nullptr);
  return loader.LoadBinaryFromFile(&model, &err, &warn, path);
}

// One mesh of one primitive on node 0 of scene 0: positions (x, y, z per
// vertex) in view 0, indices (when given) in view 1.
inline nlohmann::json triangle_description(const std::vector<float>& positions,
                                           const std::vector<uint32_t>& indices = {}, int mode = 4) {
  using nlohmann::json;
  json primitive = {{"attributes", {{"POSITION", 0}}}, {"mode", mode}};
  json accessors = json::array();
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (size_t i = 0; i < positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], positions[i]);
    hi[i % 3] = std::max(hi[i % 3], positions[i]);
  }
  accessors.push_back({{"bufferView", 0}, {"componentType", 5126}, {"count", positions.size() / 3},
                       {"type", "VEC3"}, {"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}});
  json views = json::array({{{"f32", positions}}});
  if (!indices.empty()) {
    primitive["indices"] = 1;
    accessors.push_back({{"bufferView", 1}, {"componentType", 5125}, {"count", indices.size()}, {"type", "SCALAR"}});
    views.push_back({{"u32", indices}});
  }
  json gltf = {{"asset", {{"version", "2.0"}}},
               {"scene", 0},
               {"scenes", {{{"nodes", {0}}}}},
               {"nodes", {{{"mesh", 0}}}},
               {"meshes", {{{"primitives", {primitive}}}}},
               {"accessors", accessors}};
  return {{"gltf", gltf}, {"views", views}};
}

}  // namespace tavrin
