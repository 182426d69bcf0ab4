// libFuzzer target: any bytes through the mesh blob check and, when they
// pass it, through the OBJ/MTL and GLB writers into memory (one texture
// named by key 0x61 is loaded, so materials that name it embed it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "meshio/glb_writer.h"
#include "meshio/obj_writer.h"
#include "mesh/mesh_blob.h"

namespace tavrin {
// The target links the sources it needs alone; a program error is a finding.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

tavrin::export_job job_for(const uint8_t* data, size_t size) {
  using namespace tavrin;
  export_job job;
  job.object_name = "fuzz";
  job.parts.resize(2);
  export_item mesh;
  mesh.kind = export_item_mesh;
  mesh.state = export_item_loaded;
  mesh.container.assign(data, data + size);
  job.items.push_back(mesh);
  job.items.push_back(mesh);  // the same mesh as a second part
  export_item texture;
  texture.kind = export_item_texture;
  texture.key.fill(0x61);
  texture.state = export_item_loaded;
  texture.container.assign(container_blob_header_size + 4 * 4, 0x80);
  texture.container[blob_format_and_class] = blob_picture_format;
  put_u16le(texture.container.data() + blob_width, 2);
  put_u16le(texture.container.data() + blob_height, 2);
  texture.container[blob_encoder_option] = 1;
  texture.container[blob_encoded] = 0;
  job.items.push_back(texture);
  return job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  if (size != uint32_t(size) || !mesh_blob_check(data, uint32_t(size))) return 0;
  const export_job job = job_for(data, size);
  export_text_file obj, mtl;
  open_export_text_memory(obj, export_text_utf8);
  open_export_text_memory(mtl, export_text_utf8);
  write_obj_documents(obj, mtl, job, u"fuzz");
  if (close_export_text_file(obj) != 0 || close_export_text_file(mtl) != 0) std::abort();
  glb_document document;
  if (build_glb_document(job, u"fuzz", document)) {
    export_text_file glb;
    open_export_text_memory(glb, export_text_utf8);
    if (write_glb_document(glb, document) != 0) std::abort();
    close_export_text_file(glb);
    if (glb.memory.size() % 4 != 0 || get_u32le(reinterpret_cast<const uint8_t*>(glb.memory.data()) + 8) !=
                                          glb.memory.size())
      std::abort();
  }
  return 0;
}
