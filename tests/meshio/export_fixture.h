// tests/meshio/export_fixture.h: jobs, meshes and pictures for the
// export writers' tests, and a temporary folder that the test removes.
#pragma once
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "meshio/export_job.h"
#include "mesh/mesh_blob_layout.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {

// A folder under the system's temporary folder, removed at the end.
class export_folder {
 public:
  export_folder() {
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin_export_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~export_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  export_folder(const export_folder&) = delete;
  export_folder& operator=(const export_folder&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// What a shell command prints on its standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The text after `label` on its line of `assimp info` output ("" when absent).
inline std::string assimp_info_field(const std::string& info, const std::string& label) {
  const size_t at = info.find("\n" + label);
  if (at == std::string::npos) return "";
  const size_t start = info.find_first_not_of(' ', at + 1 + label.size());
  return info.substr(start, info.find('\n', start) - start);
}

// A raw-pixel picture container of `kind` (0 is written as JPEG).
inline std::vector<uint8_t> picture_container(uint32_t width, uint32_t height, uint8_t kind) {
  std::vector<uint8_t> blob(container_blob_header_size, 0);
  blob[blob_format_and_class] = blob_picture_format;
  put_u16le(blob.data() + blob_width, uint16_t(width));
  put_u16le(blob.data() + blob_height, uint16_t(height));
  blob[blob_encoder_option] = kind;
  blob[blob_encoded] = 0;
  for (uint32_t i = 0; i < width * height; ++i) {
    blob.push_back(uint8_t(i * 37));
    blob.push_back(uint8_t(255 - i * 11));
    blob.push_back(uint8_t(i * 5 + 40));
    blob.push_back(255);
  }
  return blob;
}

inline export_key key_of(uint8_t fill) {
  export_key key;
  key.fill(fill);
  return key;
}

// A job whose parts hold these meshes (an empty blob: a part not loaded).
inline export_job job_of(const std::vector<std::vector<uint8_t>>& meshes, const std::string& name = "chair") {
  export_job job;
  job.object_name = name;
  for (size_t i = 0; i < meshes.size(); ++i) {
    export_part part;
    part.mesh_key = key_of(uint8_t(0x10 + i));
    job.parts.push_back(part);
    export_item item;
    item.kind = export_item_mesh;
    item.key = part.mesh_key;
    item.state = meshes[i].empty() ? export_item_requested : export_item_loaded;
    item.container = meshes[i];
    job.items.push_back(item);
  }
  return job;
}

inline void add_texture(export_job& job, export_key key, uint8_t kind, const char* extension = "png") {
  export_item item;
  item.kind = export_item_texture;
  item.key = key;
  item.state = export_item_loaded;
  item.extension = {extension[0], extension[1], extension[2]};
  item.container = picture_container(4, 2, kind);
  job.items.push_back(item);
}

// One triangle over three points (point units).
inline mesh_blob_fixture triangle_fixture(std::array<int32_t, 3> a, std::array<int32_t, 3> b,
                                          std::array<int32_t, 3> c) {
  mesh_blob_fixture f;
  f.points = 3;
  f.coordinates = {a, b, c};
  f.groups = {triangle_group(1)};
  return f;
}

// A cube of side 2 m around the origin: 8 points, 6 quads, one group.
inline mesh_blob_fixture cube_fixture() {
  mesh_blob_fixture f;
  f.points = 8;
  const int32_t s = 100000;
  for (int i = 0; i < 8; ++i) f.coordinates.push_back({i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s});
  fixture_group g;
  const std::vector<std::vector<uint32_t>> faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& face : faces) g.polygons.push_back(fixture_polygon{{face}, false});
  f.groups = {g};
  return f;
}

inline uint64_t section_offset_of(const std::vector<uint8_t>& blob, int section) {
  mesh_layout layout;
  mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout);
  return layout.offsets[size_t(section)];
}

// Puts a 10-byte surface record's colour, emission and level byte.
inline void set_surface10(std::vector<uint8_t>& blob, size_t record, std::array<uint8_t, 4> colour,
                          std::array<uint8_t, 3> emission, uint8_t level) {
  mesh_layout layout;
  mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout);
  uint8_t* r = blob.data() + layout.offsets[section_surfaces10] + mesh_surface10_size * record;
  for (size_t k = 0; k < 4; ++k) r[mesh_surface10::colour + k] = colour[k];
  for (size_t k = 0; k < 3; ++k) r[mesh_surface10::emissive + k] = emission[k];
  r[mesh_surface10::level] = level;
}

// Puts a 71-byte surface record's floats.
inline void set_surface71(std::vector<uint8_t>& blob, size_t record, std::array<float, 4> colour,
                          std::array<float, 3> emission, float metallic, float smoothness) {
  mesh_layout layout;
  mesh_blob_layout(blob.data(), uint32_t(blob.size()), layout);
  uint8_t* r = blob.data() + layout.offsets[section_surfaces71] + mesh_surface71_size * record;
  for (size_t k = 0; k < 4; ++k) put_f32le(r + mesh_surface71::colour + 4 * k, colour[k]);
  for (size_t k = 0; k < 3; ++k) put_f32le(r + mesh_surface71::emissive + 4 * k, emission[k]);
  put_f32le(r + mesh_surface71::metallic, metallic);
  put_f32le(r + mesh_surface71::smoothness, smoothness);
}

}  // namespace tavrin
