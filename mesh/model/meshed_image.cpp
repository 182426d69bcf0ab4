// The model image: equality, copying and release of the flat record.
#include "mesh/model/meshed_image.h"

#include <bit>
#include <cstring>
#include <functional>

namespace tavrin {
namespace {

// Compares bits, not values: 0.0 and -0.0 differ, while a NaN equals a NaN of the same bits.
bool floats_identical(const float* a, const float* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

template <class T>
bool lists_equal(const meshed_list<T>& a, const meshed_list<T>& b) {
  // Matching handles settle it at once. Otherwise the items decide, since a list made private
  // differs in its stamp or block yet may hold the same items.
  if (a == b) return true;
  // A null list and a present list of no items count as different.
  if (!a || !b) return false;
  const meshed_list_view<T> x = *a, y = *b;
  if (x.size() != y.size()) return false;
  return x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0;
}

}  // namespace

// Comparing raw bytes works because the 20 bytes asserted for the type are four floats and four
// bone bytes, with no padding.
bool skins_equal(const meshed_skin& a, const meshed_skin& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

meshed_skin meshed_default_skin() {
  meshed_skin s;
  s.weights[0] = 1.0f;
  return s;
}

bool joints_equal(const meshed_joint& a, const meshed_joint& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void meshed_texture_release_list::queue(uint64_t gpu_id) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.push_back(gpu_id);
}

// Swapping under the lock keeps the hold short and hands a queued id to one caller.
std::vector<uint64_t> meshed_texture_release_list::take_all() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<uint64_t> out;
  out.swap(pending_);
  return out;
}

// The class cannot be copied, so an id is queued once, when the last shared handle goes. Without a
// list nothing is queued.
meshed_gpu_texture::~meshed_gpu_texture() {
  if (list_) list_->queue(gpu_id_);
}

// Goes field by field because the struct has padding after extra_i8 and group_flags, whose bytes
// memcmp would also compare.
bool material_params_equal(const meshed_material_params& a, const meshed_material_params& b) {
  return floats_identical(a.colour, b.colour, 4) && floats_identical(a.emissive, b.emissive, 3) &&
         a.extra_i8 == b.extra_i8 && a.surface_flags == b.surface_flags &&
         std::bit_cast<uint32_t>(a.metallic) == std::bit_cast<uint32_t>(b.metallic) &&
         std::bit_cast<uint32_t>(a.smoothness) == std::bit_cast<uint32_t>(b.smoothness) &&
         a.extra_u32 == b.extra_u32 && a.normal_extra == b.normal_extra &&
         a.group_flags == b.group_flags;
}

bool material_keys_and_params_equal(const meshed_material& a, const meshed_material& b) {
  return a.texture_keys == b.texture_keys && material_params_equal(a.params, b.params);
}

// Textures match by handle: two texture objects with the same gpu_id are still different.
bool materials_equal(const meshed_material& a, const meshed_material& b) {
  return material_keys_and_params_equal(a, b) && a.textures == b.textures;
}

bool polygons_equal(const meshed_polygon& a, const meshed_polygon& b) {
  return a.material == b.material && lists_equal(a.contour_sizes, b.contour_sizes) &&
         lists_equal(a.point_numbers, b.point_numbers) && lists_equal(a.corner_data, b.corner_data);
}

// Pins match by handle, so a snapshot's shared list is equal without its items being read.
bool uv_maps_equal(const meshed_uv_map& a, const meshed_uv_map& b) {
  return a.pins == b.pins && a.params == b.params && a.anchor == b.anchor &&
         a.material == b.material;
}

void meshed_image_copy(const meshed_model_image& source, meshed_model_image& destination) {
  destination = source;
}

// Positions at the limit of 640,000 points cost 157 chunk handles; joints and the UV map records
// are copied outright.
std::unique_ptr<meshed_model_image> meshed_image_snapshot(const meshed_model_image& image) {
  return std::make_unique<meshed_model_image>(image);
}

// Assigning a fresh image also resets current_material and the flags, which clearing the arrays
// would leave behind.
void meshed_image_release(meshed_model_image& image) { image = meshed_model_image{}; }

bool meshed_images_equal(const meshed_model_image& a, const meshed_model_image& b) {
  // The counts come first because they are cheap and the loops over joints and uv_maps index both
  // images by a's size.
  if (a.point_count() != b.point_count() || a.joints.size() != b.joints.size() ||
      a.uv_maps.size() != b.uv_maps.size() || a.material_count() != b.material_count() ||
      a.polygon_count() != b.polygon_count() || a.current_material != b.current_material)
    return false;
  if (a.skinned != b.skinned || a.custom_joints != b.custom_joints || a.female != b.female)
    return false;
  // Chunks still shared are skipped, so comparing with a recent snapshot costs about as much as
  // the chunks written since.
  if (!a.positions.equal(b.positions, std::equal_to<meshed_position>()) ||
      !a.seams.equal(b.seams, std::equal_to<uint8_t>()) || !a.skins.equal(b.skins, skins_equal))
    return false;
  for (size_t i = 0; i < a.joints.size(); ++i)
    if (!joints_equal(a.joints[i], b.joints[i])) return false;
  for (size_t i = 0; i < a.uv_maps.size(); ++i)
    if (!uv_maps_equal(a.uv_maps[i], b.uv_maps[i])) return false;
  return a.materials.equal(b.materials, materials_equal) && a.polygons.equal(b.polygons, polygons_equal);
}

}  // namespace tavrin
