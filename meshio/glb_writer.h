// meshio/glb_writer.h: an exported object as one glTF 2.0 binary file
// (.glb) with its textures embedded.
//
// Every loaded part becomes a node (with the part's placement as a matrix
// unless it is the identity) and a mesh; every material group that yields
// triangles becomes a primitive with three accessors (positions, normals,
// texture coordinates, one vertex per triangle corner, no indices); every
// group gets a material, and each texture a material names is embedded as
// an image. Positions are metres with the third axis negated.
//
// The binary buffer: positions from byte 0, normals from 12 T, texture
// coordinates from 24 T and the images from 32 T, with T the sum of the
// written parts' triangle-corner bounds; each part's groups take the next
// vertices of each area.
//
// The JSON text leaves out what glTF 2.0 does not allow: empty top-level
// arrays, primitives without triangles (and meshes left without
// primitives), and writes min and max with "%.9g" so that they equal the
// float data. A part that fails the check, a texture that does not encode
// or a file that cannot be written is left out with one trace line; an
// incomplete file is deleted. Runs on the export thread.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/export_job.h"
#include "meshio/export_text_file.h"

namespace tavrin {

struct glb_group_record {
  uint32_t position_offset = 0;
  uint32_t normal_offset = 0;
  uint32_t uv_offset = 0;
  uint32_t vertex_count = 0;
  float minimum[3] = {1e12f, 1e12f, 1e12f};
  float maximum[3] = {-1e12f, -1e12f, -1e12f};
  std::array<std::array<uint8_t, 16>, 6> texture_keys{};
  float base_colour[4] = {1, 1, 1, 1};
  float emission[3] = {0, 0, 0};
  float metallic = 0;
  float smoothness = 0;
};

// A texture a material refers to: its key and its slot (0 base colour,
// 5 metallic-roughness, 1 normal, 4 occlusion).
struct glb_texture_ref {
  std::array<uint8_t, 16> key{};
  uint32_t slot = 0;
};

// One part: fills a record per group (appended to `records`) and writes its
// vertices into `buffer` from the three offsets, which advance by 12, 12
// and 8 bytes per vertex. False (nothing written) when the blob fails the
// check or its vertices do not fit the buffer.
bool write_glb_mesh_buffers(std::span<const uint8_t> blob, uint32_t& position_offset, uint32_t& normal_offset,
                            uint32_t& uv_offset, std::span<uint8_t> buffer, std::vector<glb_group_record>& records);

// The vertex areas of the binary chunk: a zeroed region taken straight
// from the system, so that a large mesh neither clears nor faults its
// buffer page by page. Released with its owner.
class glb_vertex_areas {
 public:
  glb_vertex_areas() = default;
  ~glb_vertex_areas();
  glb_vertex_areas(glb_vertex_areas&& other) noexcept;
  glb_vertex_areas& operator=(glb_vertex_areas&& other) noexcept;
  glb_vertex_areas(const glb_vertex_areas&) = delete;
  glb_vertex_areas& operator=(const glb_vertex_areas&) = delete;

  // Zeroed areas of `size` bytes; false when the system refuses them.
  bool reserve(size_t size);
  std::span<uint8_t> bytes() { return {data_, size_}; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The JSON text (line feeds not yet doubled) and the binary chunk: the
// vertex areas, the embedded images one after another, then zero bytes up
// to a multiple of 4.
struct glb_document {
  std::string json;
  glb_vertex_areas vertices;
  std::vector<std::vector<uint8_t>> images;
  uint32_t padding = 0;
  uint64_t binary_size() const;
};
// False when nothing can be written (the buffer would not fit a file).
bool build_glb_document(const export_job& job, std::u16string_view author, glb_document& out);

// The file's bytes into an open file: header, JSON chunk (CR LF, padded
// with blanks), BIN chunk, then the three lengths set. 0 or the file's
// error code.
int32_t write_glb_document(export_text_file& file, const glb_document& document);

// Creates the file and writes it; an incomplete file is deleted. 0 or a
// negative code.
int32_t write_glb_file(std::string_view path, const export_job& job, std::u16string_view author);

}  // namespace tavrin
