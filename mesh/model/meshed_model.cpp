// The editable model's primitive reads and changes.
#include "mesh/model/meshed_model.h"

#include "foundation/program_error.h"
#include "mesh/model/meshed_pool_edits.h"
#include "mesh/model/meshed_undo.h"
#include "platform/system_info.h"

#include <utility>

namespace tavrin {
namespace {

// Reading access: through the const image, so a shared chunk stays shared.
const meshed_polygon& polygon_at(const meshed_model& m, int32_t polygon) {
  if (polygon < 0 || uint32_t(polygon) >= m.live.polygon_count()) program_error("polygon number out of range");
  return m.live.polygons[size_t(polygon)];
}

// Writing access: the polygon's chunk becomes the live image's own.
meshed_polygon& polygon_at(meshed_model& m, int32_t polygon) {
  // Goes through the const overload for its range test alone, so a bad number is reported before
  // any chunk is copied.
  polygon_at(std::as_const(m), polygon);
  return m.live.polygons[size_t(polygon)];
}

void require_point(const meshed_model& m, int32_t point) {
  if (point < 0 || uint32_t(point) >= m.live.point_count()) program_error("point number out of range");
}

}  // namespace

meshed_model::meshed_model()
    : texture_releases(std::make_shared<meshed_texture_release_list>()),
      available_memory(available_commit_memory) {}

// The same texture can be held by the live image and by several snapshots, so it goes only when
// all of them are dropped. Doing this in the body means that it happens while every other member
// still exists, whatever the order of their declaration.
meshed_model::~meshed_model() {
  for (auto& slot : undo.slots) slot.reset();
  live = meshed_model_image{};
}

// The texture is reference counted, because snapshots and the live image share it. It is given the
// release list, not the model.
meshed_texture meshed_make_texture(meshed_model& m, uint64_t gpu_id) {
  return std::make_shared<meshed_gpu_texture>(gpu_id, m.texture_releases);
}

void meshed_queue_texture_release(meshed_model& m, uint64_t gpu_id) { m.texture_releases->queue(gpu_id); }

int32_t meshed_point_count(const meshed_model& m) { return int32_t(m.live.point_count()); }
int32_t meshed_polygon_count(const meshed_model& m) { return int32_t(m.live.polygon_count()); }
bool meshed_is_skinned(const meshed_model& m) { return m.live.skinned != 0; }
bool meshed_has_custom_joints(const meshed_model& m) { return m.live.custom_joints != 0; }

meshed_position meshed_get_point(const meshed_model& m, int32_t point) {
  require_point(m, point);
  return m.live.positions[size_t(point)];
}

std::array<float, 3> meshed_get_point_scene(const meshed_model& m, int32_t point) {
  const meshed_position p = meshed_get_point(m, point);
  // Stored coordinates are hundredths of a scene unit: (250, -100, 5) becomes (2.5, -1.0, 0.05).
  return {float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
}

meshed_skin meshed_get_point_skin(const meshed_model& m, int32_t point) {
  require_point(m, point);
  return m.live.skins[size_t(point)];
}

uint8_t meshed_point_seam(const meshed_model& m, int32_t point) {
  require_point(m, point);
  return m.live.seams[size_t(point)];
}

int32_t meshed_polygon_corner_count(const meshed_model& m, int32_t polygon) {
  return int32_t(polygon_at(m, polygon).point_numbers->size());
}

// Here k counts through all contours in one run. With contours of 4 and 3 corners, k = 5 is the
// second corner of the second contour; meshed_contour_point takes contour and corner separately.
uint32_t meshed_polygon_point(const meshed_model& m, int32_t polygon, int32_t k) {
  const auto& numbers = *polygon_at(m, polygon).point_numbers;
  if (k < 0 || size_t(k) >= numbers.size()) program_error("corner number out of range");
  return numbers[size_t(k)];
}

bool meshed_polygon_has_point(const meshed_model& m, int32_t polygon, uint32_t point) {
  for (uint32_t n : *polygon_at(m, polygon).point_numbers)
    if (n == point) return true;
  return false;
}

int32_t meshed_polygon_contour_count(const meshed_model& m, int32_t polygon) {
  return int32_t(polygon_at(m, polygon).contour_sizes->size());
}

uint8_t meshed_contour_size(const meshed_model& m, int32_t polygon, int32_t c) {
  const auto& sizes = *polygon_at(m, polygon).contour_sizes;
  if (c < 0 || size_t(c) >= sizes.size()) program_error("contour number out of range");
  return sizes[size_t(c)];
}

// Turns contour c and corner k into a place in the flat lists by adding the sizes of the contours
// before c. With sizes 4 and 3, contour 1 and corner 2 give 4 + 2 = 6. Point numbers and corner
// data use the same order, so one index serves both.
int32_t meshed_corner_index(const meshed_model& m, int32_t polygon, int32_t c, int32_t k) {
  // Also tests the polygon and contour numbers, so the loop below stays inside the size list.
  const uint8_t size = meshed_contour_size(m, polygon, c);
  if (k < 0 || k >= size) program_error("corner number out of range");
  const auto& sizes = *polygon_at(m, polygon).contour_sizes;
  int32_t index = k;
  for (int32_t i = 0; i < c; ++i) index += sizes[size_t(i)];
  return index;
}

uint32_t meshed_contour_point(const meshed_model& m, int32_t polygon, int32_t c, int32_t k) {
  return (*polygon_at(m, polygon).point_numbers)[size_t(meshed_corner_index(m, polygon, c, k))];
}

uint16_t meshed_polygon_material(const meshed_model& m, int32_t polygon) {
  return polygon_at(m, polygon).material;
}

// Decided by the first contour alone: two corners there make the polygon a link.
bool meshed_is_link(const meshed_model& m, int32_t polygon) {
  return meshed_contour_size(m, polygon, 0) == 2;
}

bool meshed_polygon_has_corner_data(const meshed_model& m, int32_t polygon) {
  // A null list means no corner data; a list that exists has one entry per corner.
  return polygon_at(m, polygon).corner_data != nullptr;
}

meshed_uv meshed_get_corner_data(const meshed_model& m, int32_t polygon, int32_t c, int32_t k) {
  const meshed_polygon& p = polygon_at(m, polygon);
  if (!p.corner_data) program_error("polygon has no corner data");
  return (*p.corner_data)[size_t(meshed_corner_index(m, polygon, c, k))];
}

std::vector<meshed_joint> meshed_get_joints(const meshed_model& m) {
  // The joints count only with the flag set; without it the caller gets an empty list.
  if (!m.live.custom_joints) return {};
  return m.live.joints;
}

void meshed_set_point(meshed_model& m, int32_t point, meshed_position p) {
  // Tested before meshed_begin_change, as in the other setters, so that a bad number is reported
  // before a snapshot is taken.
  require_point(m, point);
  meshed_begin_change(m);
  m.live.positions[size_t(point)] = p;
}

void meshed_set_point_skin(meshed_model& m, int32_t point, const meshed_skin& skin) {
  require_point(m, point);
  meshed_begin_change(m);
  m.live.skins[size_t(point)] = skin;
  // A first weight other than zero makes the whole model skinned. Writing zero weights does not
  // clear the flag again.
  if (skin.weights[0] != 0.0f) m.live.skinned = 1;
}

int32_t meshed_add_point(meshed_model& m, meshed_position p) {
  // A full model is an ordinary answer here, -1, while the functions that add polygons treat their
  // limit as a program error.
  if (m.live.point_count() >= meshed_max_points) return -1;
  meshed_begin_change(m);
  // Positions, skins and seams are parallel arrays and must grow together; leaving one out would
  // shift the data of each point added later.
  m.live.positions.push_back(p);
  m.live.skins.push_back(meshed_skin{});
  m.live.seams.push_back(0);
  return int32_t(m.live.point_count() - 1);
}

// Adds a triangle in the current material whose three corners are still unset and which has no
// corner data. The caller fills in the points with meshed_set_corner_point.
int32_t meshed_add_polygon(meshed_model& m) {
  if (m.live.polygon_count() >= meshed_max_polygons) program_error("polygon limit reached");
  meshed_begin_change(m);
  meshed_polygon p;
  p.contour_sizes = make_meshed_list<uint8_t>({3});
  p.point_numbers = make_meshed_list<uint32_t>({meshed_unset_point, meshed_unset_point, meshed_unset_point});
  p.material = uint16_t(m.live.current_material);
  m.live.polygons.push_back(std::move(p));
  return int32_t(m.live.polygon_count() - 1);
}

// Adds a finished triangle or quad with one contour. The UVs must match the points one to one,
// because both lists are read with the same corner index.
int32_t meshed_add_polygon_corners(meshed_model& m, std::span<const uint32_t> points,
                                   std::span<const meshed_uv> uvs, uint32_t material) {
  if (m.live.polygon_count() >= meshed_max_polygons) program_error("polygon limit reached");
  if (points.size() < 3 || points.size() > 4 || uvs.size() != points.size()) program_error("corner count out of range");
  if (material >= m.live.material_count()) program_error("material number out of range");
  meshed_begin_change(m);
  meshed_polygon p;
  const uint8_t size = uint8_t(points.size());
  p.contour_sizes = meshed_list<uint8_t>(&size, 1);
  p.point_numbers = meshed_list<uint32_t>(points.data(), points.size());
  p.corner_data = meshed_list<meshed_uv>(uvs.data(), uvs.size());
  p.material = uint16_t(material);
  m.live.polygons.push_back(std::move(p));
  return int32_t(m.live.polygon_count() - 1);
}

void meshed_set_corner_data(meshed_model& m, int32_t polygon, int32_t c, int32_t k, meshed_uv uv) {
  // Checks polygon, contour and corner before anything changes. The index stays valid afterwards,
  // since making the polygon private leaves its contour sizes alone.
  const int32_t index = meshed_corner_index(m, polygon, c, k);
  meshed_begin_change(m);
  // Owning the chunk is not enough: the polygon in it may still share its lists with a snapshot,
  // and writing into a shared list would change the undo history too.
  meshed_polygon_make_private(m, polygon);
  meshed_polygon& p = polygon_at(m, polygon);
  // The first UV written creates entries for all corners, as meshed_polygon_is_sound demands a
  // list as long as the corner count.
  if (!p.corner_data) p.corner_data = make_meshed_list<meshed_uv>(std::vector<meshed_uv>(p.point_numbers->size()));
  p.corner_data.items_for_write()[index] = uv;
}

void meshed_set_corner_point(meshed_model& m, int32_t polygon, int32_t c, int32_t k, uint32_t point) {
  const int32_t index = meshed_corner_index(m, polygon, c, k);
  meshed_begin_change(m);
  meshed_polygon_make_private(m, polygon);
  polygon_at(m, polygon).point_numbers.items_for_write()[index] = point;
}

void meshed_set_polygon_material(meshed_model& m, int32_t polygon, uint32_t material) {
  // The const overload tests the number without copying a chunk ahead of the snapshot.
  polygon_at(std::as_const(m), polygon);
  if (material >= m.live.material_count()) program_error("material number out of range");
  meshed_begin_change(m);
  // The material is stored in the polygon itself, so owning the chunk is enough and the lists may
  // stay shared.
  polygon_at(m, polygon).material = uint16_t(material);
}

// Inserts a contour of n corners before contour c; c equal to the contour count appends it. The
// new corners hold point 0 and default UVs until the caller sets them. With sizes 4 and 3,
// inserting 3 corners at c = 1 gives sizes 4, 3, 3, and the new corners take places 4 to 6.
void meshed_insert_contour(meshed_model& m, int32_t polygon, int32_t c, int32_t n) {
  if (n < int32_t(meshed_min_contour_size) || n > int32_t(meshed_max_contour_size))
    program_error("contour size out of range");
  const int32_t contours = meshed_polygon_contour_count(m, polygon);
  if (contours >= int32_t(meshed_max_contours) || c < 0 || c > contours)
    program_error("contour position out of range");
  // Checked before the edit as well, because the insert positions below are only valid if the
  // sizes add up to the length of the point list.
  meshed_check_polygon(m, polygon);
  meshed_begin_change(m);
  meshed_polygon_make_private(m, polygon);
  meshed_polygon& p = polygon_at(m, polygon);
  // Summed from the old sizes, before the list is replaced further down.
  size_t first = 0;
  for (int32_t i = 0; i < c; ++i) first += (*p.contour_sizes)[size_t(i)];
  // The lists are edited as vectors and then replaced whole, since a contour changes their length.
  auto sizes = p.contour_sizes->to_vector();
  sizes.insert(sizes.begin() + c, uint8_t(n));
  auto numbers = p.point_numbers->to_vector();
  numbers.insert(numbers.begin() + ptrdiff_t(first), size_t(n), 0u);
  p.contour_sizes = make_meshed_list(std::move(sizes));
  p.point_numbers = make_meshed_list(std::move(numbers));
  // The corner data needs the same gap at the same place, or the UVs after it would belong to the
  // wrong corners.
  if (p.corner_data) {
    auto uvs = p.corner_data->to_vector();
    uvs.insert(uvs.begin() + ptrdiff_t(first), size_t(n), meshed_uv{});
    p.corner_data = make_meshed_list(std::move(uvs));
  }
  meshed_check_polygon(m, polygon);
}

// The reverse of meshed_insert_contour: with sizes 4, 3, 3, removing contour 1 erases places 4 to
// 6 and leaves 4, 3. The last remaining contour cannot go: the closing check reports a polygon
// without contours as a program error.
void meshed_remove_contour(meshed_model& m, int32_t polygon, int32_t c) {
  const int32_t contours = meshed_polygon_contour_count(m, polygon);
  if (c < 0 || c >= int32_t(meshed_max_contours) || c >= contours) program_error("contour number out of range");
  meshed_check_polygon(m, polygon);
  meshed_begin_change(m);
  meshed_polygon_make_private(m, polygon);
  meshed_polygon& p = polygon_at(m, polygon);
  size_t first = 0;
  for (int32_t i = 0; i < c; ++i) first += (*p.contour_sizes)[size_t(i)];
  // Start and length are both taken before the contour sizes are replaced.
  const size_t size = (*p.contour_sizes)[size_t(c)];
  auto sizes = p.contour_sizes->to_vector();
  sizes.erase(sizes.begin() + c);
  auto numbers = p.point_numbers->to_vector();
  numbers.erase(numbers.begin() + ptrdiff_t(first), numbers.begin() + ptrdiff_t(first + size));
  p.contour_sizes = make_meshed_list(std::move(sizes));
  p.point_numbers = make_meshed_list(std::move(numbers));
  if (p.corner_data) {
    auto uvs = p.corner_data->to_vector();
    uvs.erase(uvs.begin() + ptrdiff_t(first), uvs.begin() + ptrdiff_t(first + size));
    p.corner_data = make_meshed_list(std::move(uvs));
  }
  meshed_check_polygon(m, polygon);
}

// Gives the live image its own chunk and then its own copy of the polygon's three lists. Call it
// after meshed_begin_change; a snapshot taken later would share the lists again.
void meshed_polygon_make_private(meshed_model& m, int32_t polygon) {
  meshed_polygon& p = polygon_at(m, polygon);
  p.contour_sizes.make_private();
  p.point_numbers.make_private();
  p.corner_data.make_private();
}

// Deletes the marked polygons first and then those marked points that no remaining polygon uses.
// If points 1 and 2 are marked and a surviving polygon still uses 2, only 1 goes.
void meshed_delete_marked(meshed_model& m, std::vector<uint8_t>& point_marks,
                          std::vector<uint8_t>& polygon_marks,
                          const meshed_moved_callback& on_point_moved,
                          const meshed_moved_callback& on_polygon_moved) {
  // The mark arrays may be longer than the model, but not shorter, as they are indexed by polygon
  // and point number.
  if (point_marks.size() < m.live.point_count() || polygon_marks.size() < m.live.polygon_count())
    program_error("mark arrays shorter than the model");
  meshed_begin_change(m);
  // The index stands still after a deletion, because the place may now hold another polygon that
  // has not been tested. The count is read again each round, since it shrinks.
  for (uint32_t i = 0; i < m.live.polygon_count();) {
    if (polygon_marks[i]) meshed_delete_polygon(m, int32_t(i), polygon_marks, on_polygon_moved);
    else ++i;
  }
  // Collected only after the polygons are gone; earlier, points used by nothing but deleted
  // polygons would count as used and stay.
  std::vector<uint8_t> used(m.live.point_count(), 0);
  meshed_mark_used_points(m, used);
  for (uint32_t i = 0; i < m.live.point_count();) {
    if (point_marks[i] && !used[i]) meshed_delete_point(m, int32_t(i), point_marks, used, on_point_moved);
    else ++i;
  }
  // All marks are cleared, including those of points that were kept because they are in use.
  std::fill(point_marks.begin(), point_marks.end(), 0);
  std::fill(polygon_marks.begin(), polygon_marks.end(), 0);
}

// Drops the undo history along with the live image and clears the flag, so no trace of an earlier
// snapshot carries over into the emptied model.
void meshed_reset(meshed_model& m) {
  meshed_undo_clear(m);
  meshed_image_release(m.live);
  m.undo.snapshot_taken = false;
}

// Tests what the other functions rely on: both lists exist, the material exists, contour count and
// sizes are within limits, and the flat lists match the sizes. Sizes 4 and 3 need 7 point numbers
// and, if there is corner data, 7 UVs. The point numbers themselves are not looked at, so unset
// corners pass.
bool meshed_polygon_is_sound(const meshed_model_image& image, uint32_t polygon) {
  if (polygon >= image.polygon_count()) return false;
  const meshed_polygon& p = image.polygons[polygon];
  // Must come before the lists are read below.
  if (!p.contour_sizes || !p.point_numbers) return false;
  if (p.material >= image.material_count()) return false;
  const size_t contours = p.contour_sizes->size();
  if (contours < 1 || contours > meshed_max_contours) return false;
  size_t corners = 0;
  for (uint8_t size : *p.contour_sizes) {
    if (size < meshed_min_contour_size || size > meshed_max_contour_size) return false;
    corners += size;
  }
  if (corners != p.point_numbers->size()) return false;
  return !p.corner_data || p.corner_data->size() == corners;
}

void meshed_check_polygon(const meshed_model& m, int32_t polygon) {
  if (polygon < 0 || !meshed_polygon_is_sound(m.live, uint32_t(polygon)))
    program_error("polygon invariant broken");
}

}  // namespace tavrin
