// meshio/obj_writer.h: an exported object as a Wavefront OBJ file
// with its MTL material file.
//
// Every loaded part becomes one "o mesh_<n>" block; each material group of
// a part becomes one MTL material and one "usemtl" block of triangles.
// Positions, texture coordinates and normals are shared between corners
// and numbered across the whole file; the lines of a batch (the groups of
// list 1, then those of list 2) are written once the batch is complete.
// Axes: OBJ's (x, z, -y) of the container's (x, y, z), in metres. Both
// files are UTF-8 with CR LF line ends and no byte-order mark.
//
// A part whose blob fails the check, or that has more than 1024 groups in
// one batch, is left out with one trace line. Runs on the export thread.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "meshio/export_job.h"
#include "meshio/export_text_file.h"

namespace tavrin {

inline constexpr size_t obj_batch_group_limit = 1024;

// The file-wide numbers written so far; all start at 0 for an export.
struct obj_export_counters {
  uint32_t material_base = 0;
  uint32_t position_base = 0;
  uint32_t uv_base = 0;
  uint32_t normal_base = 0;
};

// One part's materials to the MTL file and its vertices and faces to the
// OBJ file; advances the counters. False (nothing written) when the part is
// left out.
bool write_obj_mesh_part(export_text_file& obj, export_text_file& mtl, std::span<const uint8_t> blob,
                         obj_export_counters& counters, const export_job& job);

// Both whole documents into open files: headers with the object name and
// the author, every loaded part in part order, the closing lines.
void write_obj_documents(export_text_file& obj, export_text_file& mtl, const export_job& job,
                         std::u16string_view author);

// Creates both files, writes them and closes them; 0 or the first negative
// code (a file that cannot be created is left out with one trace line).
int32_t write_obj_files(std::string_view obj_path, std::string_view mtl_path, const export_job& job,
                        std::u16string_view author);

}  // namespace tavrin
