// libFuzzer target: any bytes through the JSON reader (as a text) and the
// glTF binary reader (as a file in memory, with no folder for files beside
// it). Reading must never crash, hang or trip a sanitizer; a refused file
// must leave an empty model with an error text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "meshio/gltf_model.h"
#include "meshio/json_reader.h"

namespace tavrin {
// The target links the sources it needs alone; a program error is a finding.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  std::string error;
  uint32_t position = 0;
  json_release_value(json_parse(std::string_view(reinterpret_cast<const char*>(data), size), position, error));
  gltf_model model;
  if (gltf_read_glb_memory(std::span<const uint8_t>(data, size), "", model, error) < 0) {
    if (error.empty() || !model.points.empty() || !model.triangles.empty() || !model.materials.empty()) std::abort();
  }
  return 0;
}
