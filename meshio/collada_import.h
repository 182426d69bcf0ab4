// meshio/collada_import.h: a COLLADA document into the editable mesh model.
//
// import_collada_file reads a .dae file (meshio/collada_document.h),
// converts every visual scene into a collada_model -- polygons fanned into
// triangles over points shared within one geometry instance, node matrices
// applied child first, texture V flipped, one material per effect, skins
// reduced to four avatar joints (meshio/collada_skins.h) -- turns the
// up axis into the model's (y and z exchanged), empties the model, adds one
// material per effect with its texture and a default one last, and builds
// points and polygons (meshio/import_build.h).
//
// Texture files are named relative to the .dae file's folder; the process's
// current folder is neither read nor changed. The model is at most 640,000
// points and 640,000 triangles; the limit texts follow the user's language.
// Runs on the import thread, which owns the mesh model meanwhile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/collada_document.h"
#include "meshio/import_build.h"
#include "meshio/pbr_textures.h"

namespace tavrin {

inline constexpr size_t collada_material_limit = 999;
inline constexpr size_t collada_joint_limit = 160;

struct collada_model_material {
  std::string key;  // the effect's id
  std::optional<std::string> texture_file;
};

// A JOINT node of the scenes: its avatar joint number (-1 for a name that
// is not one) and the entry of its parent joint (-1 for none).
struct collada_joint_entry {
  int32_t joint = -1;
  int32_t parent = -1;
};

struct collada_model {
  std::vector<collada_model_material> materials;
  std::vector<import_point> points;
  std::vector<import_triangle> triangles;
  std::vector<import_uv> uvs{import_uv{}};  // entry 0: corners without coordinates
  std::vector<collada_joint_entry> joints;
};

// Points of one geometry instance by the exact bits of their position: an
// open-addressing table of point numbers whose positions are compared in
// the model's point list.
class collada_point_table {
 public:
  // Room for `count` more points without growing.
  void reserve(size_t count, const std::vector<import_point>& points);
  // The number of the point at exactly this position, or -1.
  int64_t find(const float position[3], const std::vector<import_point>& points) const;
  void insert(const float position[3], uint32_t point, const std::vector<import_point>& points);

 private:
  static uint64_t hash_of(const float position[3]);
  void grow(const std::vector<import_point>& points);
  void rehash(size_t capacity, const std::vector<import_point>& points);
  std::vector<uint32_t> slots_;  // point number + 1; 0 is empty
  size_t used_ = 0;
};

// A 4 x 4 matrix as COLLADA writes it: row-major, for column vectors.
using collada_matrix = std::array<float, 16>;
inline constexpr collada_matrix collada_identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The skin records of a geometry's positions, or none.
using collada_skin = const std::vector<meshed_skin>*;

int import_collada_file(meshed_model& m, std::string_view path, const texture_store& store,
                        std::vector<meshed_texture_key>& keys, std::string& error);
int convert_collada_document(std::string& error, collada_model& model, const collada_document& d);
int convert_collada_scenes(const collada_document& d, collada_model& model, std::string& error);
// A node and everything below it.
int convert_collada_node(const collada_document& d, collada_model& model, const collada_visual_scene& scene,
                         uint32_t node, int32_t parent_joint, std::string& error);
int convert_collada_geometry_instance(const collada_document& d, collada_model& model, std::string_view reference,
                                      collada_skin skin, const collada_matrix& matrix, std::string& error);
int convert_collada_geometry(const collada_document& d, collada_model& model, const collada_geometry& g,
                             collada_skin skin, const collada_matrix& matrix, std::string& error);
int build_collada_primitive(const collada_document& d, collada_model& model, const collada_geometry& g,
                            const collada_primitive& p, collada_skin skin, const collada_matrix& matrix,
                            collada_point_table& table, std::string& error);

const std::vector<float>* find_collada_source_floats(const collada_primitive& p, const collada_geometry& g,
                                                     std::string_view semantic);
uint32_t find_collada_input_offset(const collada_primitive& p, std::string_view semantic);

struct collada_material_choice {
  const std::string* key = nullptr;           // the effect's id
  const std::string* texture_file = nullptr;  // the image's init_from
};
collada_material_choice resolve_collada_material(const collada_document& d, std::string_view symbol);

void convert_collada_up_axis(collada_model& model, uint32_t up_axis);
void transform_collada_point(float position[3], const collada_matrix& m);

// The texture file that init_from names, relative to the .dae's folder;
// none for a URI of a scheme other than "file".
std::optional<std::string> collada_texture_path(std::string_view dae_path, std::string_view init_from);

// The limit texts in the user's language.
std::string collada_too_many_points_text();
std::string collada_too_many_triangles_text();

}  // namespace tavrin
