// libFuzzer target: any bytes loaded into the editable mesh model; every
// container the model takes must save as a container that passes the
// check and loads again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/language.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "mesh/model/meshed_load.h"
#include "mesh/model/meshed_save.h"

namespace tavrin {
// The target links the mesh sources alone: a program error is a finding,
// the trace stays closed and memory is plentiful.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
uint8_t language_index = language_english;
uint64_t available_commit_memory() { return UINT64_MAX; }
trace_log& process_trace() {
  static trace_log closed;
  return closed;
}
void trace_log::write(str_desc, const fmt_arg*, size_t) {}
void trace_log::close() {}
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  const auto length = uint32_t(size);
  if (size != length) return 0;
  meshed_model m;
  if (meshed_open_blob(m, data, length) < 0) return 0;
  std::vector<uint8_t> saved;
  if (meshed_save_blob(m, saved) < 0) std::abort();
  if (!mesh_blob_check(saved.data(), uint32_t(saved.size()))) std::abort();
  if (meshed_open_blob(m, saved.data(), uint32_t(saved.size())) < 0) std::abort();
  return 0;
}
