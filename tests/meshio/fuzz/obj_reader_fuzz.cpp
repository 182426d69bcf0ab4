// libFuzzer target: any bytes as an OBJ text (with no folder for an MTL
// file beside it) and as an MTL text searched for two material names.
// Reading must never crash, hang or trip a sanitizer; every face that is
// kept must name stored points and coordinates and hold 3 to 32 corners.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "meshio/obj_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  obj_import_store store;
  std::string error;
  if (read_obj_text(store, text, "", error) == 0) {
    for (const obj_face& f : store.faces) {
      if (f.corner_count < 3 || f.corner_count > obj_corner_limit) std::abort();
      if (f.material > 0 && f.material >= store.material_textures.size()) std::abort();
      for (uint32_t k = 0; k < f.corner_count; ++k) {
        const obj_corner& c = store.corners.at(f.first_corner + k);
        if (c.point >= store.points.size()) std::abort();
        if (c.uv != 0 && c.uv >= store.uvs.size()) std::abort();
      }
    }
    drop_unused_obj_points(store);
    for (const obj_corner& c : store.corners)
      if (c.point >= store.points.size()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  for (const char* name : {"a", "material"})
    if (find_mtl_texture_in_text(name, text).size() > obj_texture_limit) std::abort();
  return 0;
}
