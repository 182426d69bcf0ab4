// meshio/gltf_glb.cpp: the GLB container: header, JSON chunk, binary chunk.
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "meshio/gltf_document.h"
#include "platform/file.h"
#include "platform/reserved_memory.h"

namespace tavrin {

namespace {

// Checks the layout of a GLB file held in memory, parses its JSON chunk and hands the tree and the
// binary chunk to gltf_read_document. The path reader loads the file into one buffer and passes it
// on, so both entry points share the same checks. Each check bounds the bytes that the next one
// reads, so their order matters. Failures leave through refuse(), which keeps an error text
// already written and empties the model.
constexpr uint32_t chunk_json = 0x4E4F534A;
constexpr uint32_t chunk_bin = 0x004E4942;
constexpr size_t header_size = 12;
constexpr size_t chunk_header_size = 8;

int refuse(gltf_model& model, std::string& error, std::string_view message) {
  if (error.empty()) error.assign(message);
  gltf_free_model(model);
  return -1;
}

}  // namespace

// clear() destroys the elements, and with them the image arrays inside each material;
// shrink_to_fit() then asks for the vectors' own storage back, which clear() alone would keep.
void gltf_free_model(gltf_model& model) {
  model.materials.clear();
  model.materials.shrink_to_fit();
  model.points.clear();
  model.points.shrink_to_fit();
  model.triangles.clear();
  model.triangles.shrink_to_fit();
  model.uvs.clear();
  model.uvs.shrink_to_fit();
}

int gltf_read_glb_memory(std::span<const uint8_t> file, std::string_view folder, gltf_model& model,
                         std::string& error) {
  gltf_free_model(model);
  error.clear();
  if (file.size() < header_size || file[0] != 'g' || file[1] != 'l' || file[2] != 'T' || file[3] != 'F')
    return refuse(model, error, "not valid glTF header");
  if (get_u32le(file.data() + 8) != file.size()) return refuse(model, error, "file truncated");
  if (file.size() < header_size + chunk_header_size) return refuse(model, error, "bad JSON chunk1");
  // Held in 64 bits so that the sums below cannot wrap, even for a stored length of 4294967295.
  const uint64_t json_length = get_u32le(file.data() + 12);
  if (json_length < 20 || get_u32le(file.data() + 16) != chunk_json) return refuse(model, error, "bad JSON chunk1");
  if (json_length > gltf_json_limit) return refuse(model, error, "file too large");
  const uint64_t json_start = header_size + chunk_header_size;
  if (json_start + json_length > file.size()) return refuse(model, error, "read error");
  const uint64_t bin_header = json_start + json_length;
  if (bin_header + chunk_header_size > file.size() || get_u32le(file.data() + bin_header + 4) != chunk_bin)
    return refuse(model, error, "bad JSON chunk2");
  const uint64_t bin_start = bin_header + chunk_header_size;
  const uint64_t bin_length = get_u32le(file.data() + bin_header);
  // The binary chunk must end the file exactly. With a JSON length of 100, its header is at 120
  // and its data at 128, so a binary length of 60 needs a file of 188 bytes.
  if (bin_start + bin_length != file.size()) return refuse(model, error, "bad total size");

  const std::string_view text(reinterpret_cast<const char*>(file.data() + json_start), size_t(json_length));
  uint32_t position = 0;
  json_tree root(json_parse(text, position, error));
  if (!root) return refuse(model, error, "");
  // The context borrows the tree, the model, the error text and the file's bytes, so all must
  // outlive it. The weld table starts empty and matches the model, which was emptied above.
  gltf_context ctx{root.get(), model, error, file.subspan(size_t(bin_start), size_t(bin_length)),
                   std::string(folder), gltf_weld_table(model), {}, {}, {}, 0};
  if (gltf_read_document(ctx) < 0) return refuse(model, error, "");
  return 0;
}

int gltf_read_glb(std::string_view path, gltf_model& model, std::string& error) {
  gltf_free_model(model);
  error.clear();
  const int fd = file_open(path, file_access::read, file_disposition::open_existing);
  if (fd < 0) return refuse(model, error, "cannot open file");
  file_guard guard(fd);
  const int64_t size = file_size(fd);
  if (size < 0) return refuse(model, error, "cannot open file");
  // Tested after the negative case, as the cast would turn -1 into a huge size, and before the
  // allocation it limits.
  if (uint64_t(size) > gltf_file_limit) return refuse(model, error, "file too large");
  // Not zeroed first: the read fills it.
  const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  advise_large_pages(bytes.get(), size_t(size));
  if (file_read_at(fd, bytes.get(), size_t(size), 0) != size) return refuse(model, error, "read error");
  // The descriptor is not needed while parsing; on the earlier returns the guard closes it.
  guard.close();
  return gltf_read_glb_memory(std::span<const uint8_t>(bytes.get(), size_t(size)), gltf_folder_of(path), model, error);
}

}  // namespace tavrin
