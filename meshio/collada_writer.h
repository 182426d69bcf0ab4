// meshio/collada_writer.h: an exported object as a COLLADA 1.4.1
// document (.dae).
//
// The document holds, in order: the asset block (author, local time,
// metres, Z up), the images of the loaded textures, one effect and one
// material per material group of every loaded part, the geometries of each
// part, and a visual scene with one node per part that got a geometry.
// Points are in metres with the second and third axes exchanged; each
// triangle's corners come in the reverse of the triangulation's order,
// with face normals smoothed per group and positions, normals and texture
// coordinates shared inside one geometry.
//
// A geometry gathers the groups of a part until it holds
// `groups_per_geometry` of them (1024 in the main file, 8 in the second
// one), the last group of the first list or the last group of the part; a
// geometry without triangles at that moment keeps its groups for the next.
// Every polylist names the material of its own group.
//
// The document stays valid against the COLLADA 1.4.1 schema: libraries
// that would be empty are left out, texture references use the coordinate
// set "UVSET0" and the author is escaped. A part whose blob fails the check
// is left out of the whole document; geometries past the 1024th of a file
// are left out with one trace line. Runs on the export thread.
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

inline constexpr uint32_t collada_groups_per_geometry = 1024;        // "<name>.dae"
inline constexpr uint32_t collada_small_groups_per_geometry = 8;     // "<name>_groups8.dae"
inline constexpr int32_t collada_geometry_limit = 1024;              // per file

struct collada_timestamp {
  int32_t year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
collada_timestamp collada_local_time();

// What one file has written so far: running numbers and, per written
// geometry, the material numbers of its polylists.
struct collada_counters {
  int32_t effect = 0;
  int32_t geometry = 0;
  int32_t material = 0;  // the number of the next group's material
  std::vector<std::vector<int32_t>> geometry_materials;
  bool limit_traced = false;
};

// Column-vector placement of a part (metres, axes exchanged), row by row.
using collada_node_matrix = std::array<double, 16>;
collada_node_matrix collada_part_matrix(const export_part& part);

// The parts of the job that the document holds: loaded and passing the
// mesh check.
std::vector<size_t> collada_written_parts(const export_job& job);

// The asset block and the image, effect and material libraries.
void write_collada_header(export_text_file& file, std::u16string_view author, const export_job& job,
                          const collada_timestamp& time);
// One effect per material group of the blob; advances effect_number.
void write_collada_effects(export_text_file& file, std::span<const uint8_t> blob, int32_t& effect_number);
// Every geometry of one part; returns how many were written. A blob that
// fails the check writes nothing.
int32_t write_collada_geometries(export_text_file& file, std::span<const uint8_t> blob,
                                 uint32_t groups_per_geometry, collada_counters& counters);
// The end of the geometry library, the visual scene and the closing tag.
// part_numbers are the parts' places in the object (1-based node ids).
void write_collada_scene(export_text_file& file, std::span<const collada_node_matrix> part_matrices,
                         std::span<const int32_t> part_numbers, std::span<const int32_t> geometries_per_part,
                         const collada_counters& counters);

// The whole document into an open file.
void write_collada_document(export_text_file& file, const export_job& job, std::u16string_view author,
                            uint32_t groups_per_geometry, const collada_timestamp& time);
// Creates the file, writes it and closes it; 0 or a negative code (a file
// that cannot be created or written is traced and removed).
int32_t write_collada_file(std::string_view path, const export_job& job, std::u16string_view author,
                           uint32_t groups_per_geometry);

}  // namespace tavrin
