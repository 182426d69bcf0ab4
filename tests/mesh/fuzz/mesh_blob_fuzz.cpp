// libFuzzer target: any bytes through the mesh blob check, and every blob
// that passes it through the calls that trust a checked blob.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {
// The target links the mesh sources alone; a program error is a finding.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  const auto length = uint32_t(size);
  if (size != length || !mesh_blob_check(data, length)) return 0;
  mesh_layout layout;
  if (!mesh_blob_layout(data, length, layout)) std::abort();
  const uint32_t all = mesh_blob_triangle_count(data, length);
  if (mesh_blob_triangle_count(data, length, true) > all) std::abort();
  if (mesh_blob_weight(data, length) < 1) std::abort();
  const uint64_t groups = mesh_group_total(layout.header, layout.extension);
  if (mesh_blob_texture_list(data, length).size() != groups * mesh_group_texture_keys_size) std::abort();
  return 0;
}
