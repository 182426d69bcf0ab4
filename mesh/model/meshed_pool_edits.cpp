// Polygon and point pool edits.
#include "mesh/model/meshed_pool_edits.h"

#include <utility>

#include "foundation/program_error.h"
#include "mesh/model/meshed_undo.h"

namespace tavrin {
namespace {

// Corner, polygon and point edits that keep cross-references valid while undo snapshots share the
// same data. The corner edits validate first, then take the snapshot, make the polygon's lists
// private and rebuild them, checking the polygon invariant before and after. Deletion fills the
// freed slot with the last element, so one element at most changes number; its marks move along,
// and for points the polygon corners and UV pins are renumbered before the arrays shrink. The
// renumbering helpers and the texture release take no snapshot themselves, so their caller must
// have taken it.
int32_t polygon_number_checked(const meshed_model& m, int32_t polygon) {
  if (polygon < 0 || uint32_t(polygon) >= m.live.polygon_count()) program_error("polygon number out of range");
  return polygon;
}

// Writing access: the polygon's chunk becomes the live image's own.
meshed_polygon& polygon_at(meshed_model& m, int32_t polygon) {
  return m.live.polygons[size_t(polygon_number_checked(m, polygon))];
}

// The flat index of corner k of contour c, k up to the contour size.
size_t flat_corner(const meshed_polygon& p, int32_t c, int32_t k) {
  // Corners of all contours lie end to end, so the sizes of the contours before c are added to k:
  // with sizes 4 and 3, corner 2 of contour 1 is at index 6.
  size_t index = size_t(k);
  for (int32_t i = 0; i < c; ++i) index += (*p.contour_sizes)[size_t(i)];
  return index;
}

uint8_t contour_size_checked(const meshed_polygon& p, int32_t c) {
  if (c < 0 || c >= int32_t(meshed_max_contours) || size_t(c) >= p.contour_sizes->size())
    program_error("contour number out of range");
  return (*p.contour_sizes)[size_t(c)];
}

bool names_point(const meshed_polygon& p, uint32_t point) {
  for (uint32_t n : *p.point_numbers)
    if (n == point) return true;
  return false;
}

// One nonzero byte in any texture key makes the material count as occupied; its other parameters
// are not looked at.
bool material_is_blank(const meshed_material& material) {
  for (const auto& key : material.texture_keys)
    for (uint8_t b : key)
      if (b) return false;
  return true;
}

}  // namespace

void meshed_model_operation(meshed_model& m, int32_t polygon, int32_t c, int32_t k, uint32_t point,
                            meshed_uv uv) {
  // Read through the const view, so that no chunk is copied before the arguments have been
  // accepted.
  const uint8_t size = contour_size_checked(std::as_const(m.live.polygons)[size_t(polygon_number_checked(m, polygon))], c);
  if (size < meshed_min_contour_size || size + 1 > int32_t(meshed_max_contour_size) || k < 0 || k > size)
    program_error("corner insertion out of range");
  meshed_check_polygon(m, polygon);
  meshed_begin_change(m);
  meshed_polygon_make_private(m, polygon);
  meshed_polygon& p = polygon_at(m, polygon);
  // With k equal to the contour size, this is the index where the next contour starts. For sizes 4
  // and 3, appending to contour 0 inserts at index 4, and the new size 5 keeps that corner in
  // contour 0.
  const size_t at = flat_corner(p, c, k);
  p.contour_sizes.items_for_write()[c] = uint8_t(size + 1);
  std::vector<uint32_t> numbers = p.point_numbers->to_vector();
  numbers.insert(numbers.begin() + ptrdiff_t(at), point);
  p.point_numbers = make_meshed_list(numbers);
  // A polygon without corner data stays without it, and uv is then ignored. Otherwise the UV goes
  // in at the same index as the point number, keeping the two lists parallel.
  if (p.corner_data) {
    std::vector<meshed_uv> uvs = p.corner_data->to_vector();
    uvs.insert(uvs.begin() + ptrdiff_t(at), uv);
    p.corner_data = make_meshed_list(uvs);
  }
  meshed_check_polygon(m, polygon);
}

void meshed_remove_corner(meshed_model& m, int32_t polygon, int32_t c, int32_t k) {
  const uint8_t size = contour_size_checked(std::as_const(m.live.polygons)[size_t(polygon_number_checked(m, polygon))], c);
  // Four is the least because at least three corners must remain; triangles and two-corner links
  // are refused.
  if (size < 4 || size > meshed_max_contour_size || k < 0 || k >= size)
    program_error("corner removal out of range");
  meshed_check_polygon(m, polygon);
  meshed_begin_change(m);
  meshed_polygon_make_private(m, polygon);
  meshed_polygon& p = polygon_at(m, polygon);
  const size_t at = flat_corner(p, c, k);
  p.contour_sizes.items_for_write()[c] = uint8_t(size - 1);
  std::vector<uint32_t> numbers = p.point_numbers->to_vector();
  numbers.erase(numbers.begin() + ptrdiff_t(at));
  p.point_numbers = make_meshed_list(numbers);
  if (p.corner_data) {
    std::vector<meshed_uv> uvs = p.corner_data->to_vector();
    uvs.erase(uvs.begin() + ptrdiff_t(at));
    p.corner_data = make_meshed_list(uvs);
  }
  meshed_check_polygon(m, polygon);
}

// Deleting polygon 1 of 5 moves polygon 4 into slot 1, together with its mark, and reports (4, 1).
// A caller walking the marks must look at the same slot again, since it now holds another polygon.
void meshed_delete_polygon(meshed_model& m, int32_t polygon, std::vector<uint8_t>& marks,
                           const meshed_moved_callback& on_moved) {
  polygon_number_checked(m, polygon);
  meshed_begin_change(m);
  auto& polygons = m.live.polygons;
  const size_t slot = size_t(polygon);
  const size_t last = polygons.size() - 1;
  polygons[slot] = meshed_polygon{};  // its lists go unless a snapshot holds them
  if (slot != last) {
    polygons[slot] = std::move(polygons[last]);
    marks[slot] = marks[last];
    marks[last] = 0;
  }
  polygons.pop_back();
  // Called after the pop, so the callback sees the final count and numbering. Deleting the last
  // polygon moves nothing and reports nothing.
  if (slot != last && on_moved) on_moved(uint32_t(last), uint32_t(slot));
}

// The whole array is cleared first, so earlier marks are lost. Point numbers beyond the end of
// marks are skipped.
void meshed_mark_used_points(const meshed_model& m, std::vector<uint8_t>& marks) {
  std::fill(marks.begin(), marks.end(), 0);
  for (const meshed_polygon& p : m.live.polygons)
    for (uint32_t n : *p.point_numbers)
      if (n < marks.size()) marks[n] = 1;
}

// No polygon may still name the point: after the move its number belongs to the former last point,
// and such a corner would silently refer to that one.
void meshed_delete_point(meshed_model& m, int32_t point, std::vector<uint8_t>& marks_a,
                         std::vector<uint8_t>& marks_b, const meshed_moved_callback& on_moved) {
  meshed_model_image& image = m.live;
  if (point < 0 || uint32_t(point) >= image.point_count()) program_error("point number out of range");
  meshed_begin_change(m);
  const uint32_t slot = uint32_t(point);
  const uint32_t last = image.point_count() - 1;
  if (slot != last) {
    image.positions[slot] = image.positions[last];
    image.skins[slot] = image.skins[last];
    image.seams[slot] = image.seams[last];
    marks_a[slot] = marks_a[last];
    marks_b[slot] = marks_b[last];
    marks_a[last] = 0;
    marks_b[last] = 0;
    // References to the last number must change before the arrays shrink, or they would name a
    // point that no longer exists.
    meshed_renumber_point_in_polygons(m, last, slot);
    meshed_renumber_point_in_pins(m, last, slot);
  }
  image.positions.pop_back();
  image.skins.pop_back();
  image.seams.pop_back();
  if (slot != last && on_moved) on_moved(last, slot);
}

void meshed_renumber_point_in_polygons(meshed_model& m, uint32_t old_number, uint32_t new_number) {
  for (uint32_t i = 0; i < m.live.polygon_count(); ++i) {
    // Testing through the const view first leaves polygons that do not name the point shared with
    // the snapshots.
    if (!names_point(std::as_const(m.live.polygons)[i], old_number)) continue;
    meshed_polygon_make_private(m, int32_t(i));
    meshed_list<uint32_t>& numbers = m.live.polygons[i].point_numbers;
    uint32_t* n = numbers.items_for_write();
    for (size_t k = 0; k < numbers.size(); ++k)
      if (n[k] == old_number) n[k] = new_number;
  }
}

void meshed_renumber_point_in_pins(meshed_model& m, uint32_t old_number, uint32_t new_number) {
  for (meshed_uv_map& map : m.live.uv_maps) {
    if (!map.pins) continue;
    // A first read-only pass, so that a pin list without the old number is not copied for nothing.
    bool named = false;
    for (const meshed_uv_pin& pin : *map.pins) named |= pin.point == old_number;
    if (!named) continue;
    meshed_uv_pin* pins = map.pins.items_for_write();  // a shared list is copied first
    for (size_t k = 0; k < map.pins.size(); ++k)
      if (pins[k].point == old_number) pins[k].point = new_number;
  }
}

// Removing contour 1 repeatedly works because later contours move down by one each time; contour 0
// is never touched.
void meshed_drop_holes(meshed_model& m, const std::vector<uint8_t>& polygon_marks) {
  for (uint32_t i = 0; i < m.live.polygon_count() && i < polygon_marks.size(); ++i)
    if (polygon_marks[i])
      while (meshed_polygon_contour_count(m, int32_t(i)) >= 2) meshed_remove_contour(m, int32_t(i), 1);
}

void polygons_swap(meshed_model_image& image, uint32_t i, uint32_t j) {
  std::swap(image.polygons[i], image.polygons[j]);
}

int32_t meshed_find_free_material(meshed_model& m) {
  meshed_begin_change(m);
  auto& materials = m.live.materials;
  for (size_t i = 0; i < materials.size(); ++i)
    if (material_is_blank(std::as_const(materials)[i])) return int32_t(i);
  // No blank slot was found, so usage decides: with materials 0 and 2 in use out of three, slot 1
  // is taken. If all are in use, slot equals the count and a new one is appended, up to the
  // material limit.
  std::vector<uint8_t> used(materials.size(), 0);
  for (const meshed_polygon& p : m.live.polygons)
    if (p.material < used.size()) used[p.material] = 1;
  size_t slot = 0;
  while (slot < used.size() && used[slot]) ++slot;
  if (slot == materials.size()) {
    if (slot >= meshed_max_materials) program_error("material limit reached");
    materials.push_back(meshed_material{});
  } else {
    meshed_release_material_textures(m, int32_t(slot));
    materials[slot] = meshed_material{};
  }
  return int32_t(slot);
}

void meshed_release_material_textures(meshed_model& m, int32_t material) {
  if (material < 0 || uint32_t(material) >= m.live.material_count()) program_error("material number out of range");
  for (meshed_texture& t : m.live.materials[size_t(material)].textures) t.reset();
}

}  // namespace tavrin
