// mesh/model/meshed_image.h: the editable mesh model as one flat record.
//
// A meshed_model_image holds every point, material, polygon, joint and UV
// map of the model. An undo snapshot is another image of the same type, so
// taking one is a copy of the record's arrays (sized to their counts, never
// to the limits) while the polygons' long lists, the UV maps' pin lists and
// the materials' GPU textures are shared by handle. A polygon's short lists
// (a triangle's or a quad's) live in its record (mesh/model/meshed_list.h),
// so a polygon of a big model costs 40 bytes.
//
// Handles are reference counted: an image owns one reference to each list
// and texture it names, so releasing an image (dropping its references)
// frees exactly the lists and textures that no neighbouring image still
// holds, each once. A list is never changed in place while another image
// holds it: the model operations copy it first (meshed_polygon_make_private).
//
// No lock: one thread at a time uses a model and its snapshots. Textures
// whose last reference goes are handed to the model's locked release list,
// which the render thread drains.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mesh/model/meshed_cow_array.h"
#include "mesh/model/meshed_list.h"

namespace tavrin {

// Limits of the model.
inline constexpr uint32_t meshed_max_points = 640000;
inline constexpr uint32_t meshed_max_polygons = 640000;
inline constexpr uint32_t meshed_max_materials = 1000;
inline constexpr uint32_t meshed_max_joints = 128;
inline constexpr uint32_t meshed_max_uv_maps = 32;
inline constexpr uint32_t meshed_max_contours = 17;
inline constexpr uint32_t meshed_min_contour_size = 2;
inline constexpr uint32_t meshed_max_contour_size = 64;
// The point number of a corner that a tool has not set yet.
inline constexpr uint32_t meshed_unset_point = 2147483647;
// Coordinates (point units, 1/100 mm) that a saved container may hold.
inline constexpr int32_t meshed_coordinate_limit = 3276800;

inline constexpr int meshed_texture_slots = 6;  // keys per material
inline constexpr int meshed_gpu_textures = 3;   // GPU textures of slots 0, 1 and 5
inline constexpr size_t meshed_texture_key_size = 16;
using meshed_texture_key = std::array<uint8_t, meshed_texture_key_size>;

struct meshed_position {
  int32_t x = 0, y = 0, z = 0;
  friend bool operator==(const meshed_position&, const meshed_position&) = default;
};

// A point's skin: weight k applies to bone k.
struct meshed_skin {
  float weights[4] = {0, 0, 0, 0};
  uint8_t bones[4] = {0, 0, 0, 0};
};
static_assert(sizeof(meshed_skin) == 20);
bool skins_equal(const meshed_skin& a, const meshed_skin& b);  // bit for bit
// Weight 1.0 on bone 0, the rest 0.
meshed_skin meshed_default_skin();

// A custom joint, as the container stores it.
struct meshed_joint {
  uint8_t bone = 0;
  int8_t parent = -1;
  uint8_t shown = 0;
  uint8_t zero = 0;
  float factor = 1.0f;
  float position[3] = {0, 0, 0};  // millimetres
};
static_assert(sizeof(meshed_joint) == 20);
bool joints_equal(const meshed_joint& a, const meshed_joint& b);  // bit for bit

// A GPU texture held by materials. The model never makes GPU objects
// itself: the texture hook does, and when the last image lets go of the
// handle its id goes to the release list for the render thread.
class meshed_texture_release_list {
 public:
  void queue(uint64_t gpu_id);
  // Takes every queued id (the render thread releases them).
  std::vector<uint64_t> take_all();

 private:
  std::mutex lock_;
  std::vector<uint64_t> pending_;  // guarded by lock_
};

class meshed_gpu_texture {
 public:
  meshed_gpu_texture(uint64_t gpu_id, std::shared_ptr<meshed_texture_release_list> list)
      : gpu_id_(gpu_id), list_(std::move(list)) {}
  ~meshed_gpu_texture();
  meshed_gpu_texture(const meshed_gpu_texture&) = delete;
  meshed_gpu_texture& operator=(const meshed_gpu_texture&) = delete;
  uint64_t gpu_id() const { return gpu_id_; }

 private:
  uint64_t gpu_id_;
  std::shared_ptr<meshed_texture_release_list> list_;
};
using meshed_texture = std::shared_ptr<meshed_gpu_texture>;

// The material's 50 parameter bytes, colour to group_flags.
struct meshed_material_params {
  float colour[4] = {1, 1, 1, 1};  // alpha below 1: transparent
  float emissive[3] = {0, 0, 0};
  int8_t extra_i8 = 0;
  uint32_t surface_flags = 0;
  float metallic = 0;
  float smoothness = 0;  // 1 - roughness
  uint32_t extra_u32 = 0;
  uint32_t normal_extra = 0;
  uint8_t group_flags = 0;  // non-zero: group list 1 of a saved container
};
bool material_params_equal(const meshed_material_params& a, const meshed_material_params& b);

struct meshed_material {
  std::array<meshed_texture_key, meshed_texture_slots> texture_keys{};
  meshed_material_params params;
  std::array<meshed_texture, meshed_gpu_textures> textures{};
};
// Keys, parameters and texture handles all equal.
bool materials_equal(const meshed_material& a, const meshed_material& b);
// Keys and parameters equal (the textures follow from the keys).
bool material_keys_and_params_equal(const meshed_material& a, const meshed_material& b);

struct meshed_uv { float u = 0, v = 0; };

// A polygon: 1..17 contours (outer first) of 2..64 corners, one point
// number per corner contour after contour, optional UVs per corner.
struct meshed_polygon {
  meshed_list<uint8_t> contour_sizes;
  meshed_list<uint32_t> point_numbers;
  meshed_list<meshed_uv> corner_data;  // null: none
  uint16_t material = 0;
};
static_assert(sizeof(meshed_polygon) == 40);

struct meshed_uv_pin {
  uint32_t point = 0;
  float u = 0, v = 0;
};

struct meshed_uv_map {
  meshed_list<meshed_uv_pin> pins;  // null: none
  std::array<uint8_t, 12> params{};
  uint32_t anchor = 0;
  uint32_t material = 0;
};

// Points, materials and polygons live in chunked arrays shared with the
// neighbouring snapshots until written (mesh/model/meshed_cow_array.h).
struct meshed_model_image {
  meshed_cow_array<meshed_position> positions;
  meshed_cow_array<meshed_skin> skins;
  meshed_cow_array<uint8_t> seams;  // 0 or 1 per point
  meshed_cow_array<meshed_material> materials;
  uint32_t current_material = 0;
  meshed_cow_array<meshed_polygon> polygons;
  std::vector<meshed_joint> joints;
  std::vector<meshed_uv_map> uv_maps;
  uint8_t skinned = 0;
  uint8_t custom_joints = 0;
  uint8_t female = 0;

  uint32_t point_count() const { return uint32_t(positions.size()); }
  uint32_t polygon_count() const { return uint32_t(polygons.size()); }
  uint32_t material_count() const { return uint32_t(materials.size()); }
};

// Copies the record: chunk tables, lists and textures by handle.
void meshed_image_copy(const meshed_model_image& source, meshed_model_image& destination);
std::unique_ptr<meshed_model_image> meshed_image_snapshot(const meshed_model_image& image);
// Lets go of every handle the image holds and empties it; what a
// neighbouring image still holds stays alive there.
void meshed_image_release(meshed_model_image& image);
bool meshed_images_equal(const meshed_model_image& a, const meshed_model_image& b);
bool polygons_equal(const meshed_polygon& a, const meshed_polygon& b);
bool uv_maps_equal(const meshed_uv_map& a, const meshed_uv_map& b);

}  // namespace tavrin
