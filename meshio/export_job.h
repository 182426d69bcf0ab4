// meshio/export_job.h: what the mesh writers are handed: the parts of
// the exported object and the containers that the export loaded (meshes and
// textures), each as its bytes.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

enum export_item_kind : uint8_t { export_item_mesh = 0, export_item_texture = 1 };
enum export_item_state : uint32_t {
  export_item_new = 0,
  export_item_wanted = 1,
  export_item_requested = 2,
  export_item_nothing = 3,  // the key is all zero
  export_item_loaded = 4,
};

using export_key = std::array<uint8_t, 16>;

struct export_item {
  uint8_t kind = export_item_mesh;
  export_key key{};
  uint32_t state = export_item_new;
  std::array<char, 3> extension{' ', ' ', ' '};  // "jpg" or "png" once the texture file is written
  std::vector<uint8_t> container;                // the loaded container's bytes
};

// A part of the object: its placement relative to the object and its mesh.
struct export_part {
  int16_t position_mm[3] = {0, 0, 0};
  uint64_t packed_rotation = 0;
  export_key mesh_key{};
};

// Item i below the part count is the mesh of part i; texture items follow.
struct export_job {
  std::string object_name;  // as the export cleaned it
  std::vector<export_part> parts;
  std::vector<export_item> items;
};

// The mesh bytes of part i when its item is loaded, else null.
inline const std::vector<uint8_t>* loaded_part_mesh(const export_job& job, size_t part) {
  if (part >= job.items.size()) return nullptr;
  const export_item& item = job.items[part];
  if (item.kind != export_item_mesh || item.state != export_item_loaded) return nullptr;
  return &item.container;
}

// The first loaded texture item with this key, else null.
inline const export_item* find_loaded_texture(const export_job& job, const uint8_t* key) {
  for (const export_item& item : job.items)
    if (item.kind == export_item_texture && item.state == export_item_loaded &&
        std::equal(item.key.begin(), item.key.end(), key))
      return &item;
  return nullptr;
}
inline export_item* find_loaded_texture(export_job& job, const uint8_t* key) {
  return const_cast<export_item*>(find_loaded_texture(std::as_const(job), key));
}

}  // namespace tavrin
