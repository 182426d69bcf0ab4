// meshio/collada_conversion.cpp: scenes, nodes and primitives of a COLLADA
// document into points and triangles.
#include <algorithm>
#include <cstring>

#include "foundation/language.h"
#include "meshio/collada_import.h"
#include "meshio/collada_skins.h"

namespace tavrin {

namespace {

constexpr size_t matrix_values = collada_matrix_values;

int fail(std::string& error, std::string text) { return collada_failure(error, std::move(text)); }

// Linear search in which the first match wins, so the earlier of two elements with the same id
// hides the later one. The pointer leads into the document's own list and stays good as long as
// that list is not changed.
template <typename T>
const T* find_by_id(const std::vector<T>& list, std::string_view id) {
  for (const T& each : list)
    if (equal_ignoring_ascii_case(each.id, id)) return &each;
  return nullptr;
}

// Semantics are compared exactly, case included, unlike ids. The first match wins, so of several
// TEXCOORD inputs the later ones are not used.
const collada_input* find_input(const collada_primitive& p, std::string_view semantic) {
  for (const collada_input& in : p.inputs)
    if (in.semantic == semantic) return &in;
  return nullptr;
}

const std::vector<float>* floats_of_source(const collada_geometry& g, std::string_view id) {
  const collada_source* s = find_by_id(g.sources, id);
  // Null covers both a source that does not exist and one without a float list, such as one that
  // holds names.
  return s && s->floats ? &*s->floats : nullptr;
}

// The model's number of a material symbol, import_no_material without one.
int material_number(const collada_document& d, collada_model& model, std::string_view symbol, uint16_t& number,
                    std::string& error) {
  // Set first, so that a symbol that leads to no effect leaves the primitive without a material
  // and still counts as success.
  number = import_no_material;
  if (symbol.empty()) return 0;
  const collada_material_choice choice = resolve_collada_material(d, symbol);
  if (!choice.key) return 0;
  // The key is the id of the effect, not of the material: two materials that name the same effect
  // share one entry, and that entry keeps the texture file found at its first use.
  for (size_t k = 0; k < model.materials.size(); ++k) {
    if (equal_ignoring_ascii_case(model.materials[k].key, *choice.key)) {
      number = uint16_t(k);
      return 0;
    }
  }
  if (model.materials.size() >= collada_material_limit) return fail(error, "too many materials");
  collada_model_material m{*choice.key, std::nullopt};
  if (choice.texture_file) m.texture_file = *choice.texture_file;
  model.materials.push_back(std::move(m));
  number = uint16_t(model.materials.size() - 1);
  return 0;
}

// The point of a corner: an existing one at the same position of this
// instance, or a new one.
int corner_point(collada_model& model, collada_point_table& table, const float position[3], collada_skin skin,
                 size_t position_index, uint32_t& point, std::string& error) {
  // Weights are looked up by the index in the position source, not by the model's point number,
  // because merging equal positions makes the two differ.
  if (skin && position_index >= skin->size()) return fail(error, "not enough weights");
  const int64_t found = table.find(position, model.points);
  if (found >= 0) {
    point = uint32_t(found);
    // A merged point can hold one set of weights, so corners at the same position must agree on
    // them byte for byte; otherwise the import stops.
    if (skin && std::memcmp(&(*skin)[position_index], &model.points[point].skin, sizeof(meshed_skin)) != 0)
      return fail(error, "bones and weights are not identical for all points");
    return 0;
  }
  if (model.points.size() >= import_point_limit) return fail(error, collada_too_many_points_text());
  import_point p;
  std::memcpy(p.position, position, sizeof p.position);
  if (skin) p.skin = (*skin)[position_index];
  point = uint32_t(model.points.size());
  model.points.push_back(p);
  // The table stores the point's number and reads positions back from model.points, so the point
  // has to be in that list before the next find.
  table.insert(position, point, model.points);
  return 0;
}

// Corner i of an n-cornered polygon fanned into triangles first..first+n-3.
void place_corner(collada_model& model, size_t first, size_t n, size_t i, uint32_t point, uint32_t uv) {
  const auto set = [&](size_t triangle, int corner) {
    import_triangle& t = model.triangles[first + triangle];
    t.points[corner] = point;
    t.uvs[corner] = uv;
  };
  // Corner 0 is shared by the whole fan. For n = 5 the triangles are (0,1,2), (0,2,3) and (0,3,4),
  // so corner 0 is written into triangles 0, 1 and 2.
  if (i == 0) {
    for (size_t t = 0; t + 2 < n; ++t) set(t, 0);
    return;
  }
  if (i == 1) {
    set(0, 1);
    return;
  }
  set(i - 2, 2);
  // A corner between 2 and n - 2 ends one triangle and starts the edge of the next. With n = 5,
  // corner 3 is the third corner of triangle 1 and the second of triangle 2, while corner 4 has no
  // next triangle.
  if (i + 1 < n) set(i - 1, 1);
}

// The index that p holds for corner c at `offset`, -1 past the list.
int64_t corner_index(const collada_primitive& p, uint64_t c, uint32_t offset) {
  const uint64_t at = c * p.stride + offset;
  // The list holds signed numbers from the file, so a negative result can also be a stored value.
  // Callers reject both cases with one test for below zero.
  return at < p.p->size() ? (*p.p)[size_t(at)] : -1;
}

// Lives for one primitive. Texture coordinates are therefore shared between corners of the same
// primitive, while another primitive using the same source adds its own uv entries.
struct primitive_sources {
  const std::vector<float>* positions = nullptr;
  const std::vector<float>* texcoords = nullptr;
  uint32_t position_offset = 0, texcoord_offset = 0;
  uint16_t material = import_no_material;
  // The model's uv entry of each texture coordinate of the source, 0 until
  // a corner names it (entry 0 is the corners without coordinates).
  std::vector<uint32_t> uv_entries;
};

// The uv entry of texture coordinate `ti`, added at its first use, with V
// flipped.
uint32_t uv_entry(collada_model& model, primitive_sources& s, size_t ti) {
  // A reference, so the number assigned below is remembered for later corners. The scheme needs
  // model.uvs to hold its entry 0 already, because a new entry numbered 0 would look unassigned.
  uint32_t& entry = s.uv_entries[ti];
  if (entry == 0) {
    entry = uint32_t(model.uvs.size());
    model.uvs.push_back(import_uv{(*s.texcoords)[ti * 2], 1.0f - (*s.texcoords)[ti * 2 + 1]});
  }
  return entry;
}

// Turns the next n entries of the index list into n - 2 triangles. c is the running corner number
// of the whole primitive and is advanced here, so polygons must be built in vcount order. A
// failure leaves the model partly filled.
int build_polygon(collada_model& model, const collada_primitive& p, primitive_sources& s, int32_t n,
                  uint64_t& c, collada_skin skin, const collada_matrix& matrix, collada_point_table& table,
                  std::string& error) {
  // Tested before anything else because n - 2 is computed unsigned below, where a smaller or
  // negative n would wrap around.
  if (n < 3) return fail(error, "vcount less than 3 not allowed");
  if (model.triangles.size() + size_t(n) - 2 >= import_triangle_limit)
    return fail(error, collada_too_many_triangles_text());
  const size_t first = model.triangles.size();
  import_triangle blank;
  blank.material = s.material;
  // The triangles are created up front with their material, since place_corner writes a corner
  // into triangles whose other corners are not known yet.
  model.triangles.resize(first + size_t(n) - 2, blank);
  for (size_t i = 0; i < size_t(n); ++i, ++c) {
    const int64_t pi = corner_index(p, c, s.position_offset);
    // The last of the three floats must exist: with 9 floats, index 2 reads 6 to 8 and passes,
    // index 3 would need 11 and fails.
    if (pi < 0 || uint64_t(pi) * 3 + 2 >= s.positions->size()) return fail(error, "index out of range");
    float position[3] = {(*s.positions)[size_t(pi) * 3], (*s.positions)[size_t(pi) * 3 + 1],
                         (*s.positions)[size_t(pi) * 3 + 2]};
    uint32_t uv = 0;
    if (s.texcoords) {
      const int64_t ti = corner_index(p, c, s.texcoord_offset);
      if (ti < 0 || uint64_t(ti) * 2 + 1 >= s.texcoords->size()) return fail(error, "index out of range");
      uv = uv_entry(model, s, size_t(ti));
    }
    // Transformed before the lookup, so points are merged by their final position within this
    // instance.
    transform_collada_point(position, matrix);
    uint32_t point = 0;
    if (corner_point(model, table, position, skin, size_t(pi), point, error) < 0) return -1;
    place_corner(model, first, size_t(n), i, point, uv);
  }
  return 0;
}

// Room for the primitive's triangles and points, within the model's limits.
void reserve_for(collada_model& model, collada_point_table& table, const collada_primitive& p,
                 const std::vector<float>& positions) {
  // Counts n - 2 triangles per polygon. Counts below 3 add nothing here and make build_polygon
  // fail later.
  uint64_t triangles = 0;
  for (int32_t n : *p.vcount) triangles += n > 2 ? uint64_t(n - 2) : 0;
  // Corner counts come from the file, so the sum is capped at the limit to keep a huge count from
  // asking for that much memory.
  model.triangles.reserve(size_t(std::min<uint64_t>(model.triangles.size() + triangles, import_triangle_limit)));
  const size_t points = std::min<size_t>(positions.size() / 3, import_point_limit);
  model.points.reserve(std::min<size_t>(model.points.size() + points, import_point_limit));
  table.reserve(points, model.points);
}

// A node of the walk below convert_collada_node.
struct node_frame {
  uint32_t node = 0;
  int32_t joint_entry = -1;  // the entry this node registered, or -1
  size_t first_point = 0;
  size_t next_child = 0;
};

// The first point number is noted before the children and the node's own geometry add points;
// finish_node later moves everything from there on. A result of -2 from the joint registration is
// an error, while -1 is passed on as no joint.
int enter_node(collada_model& model, const collada_visual_scene& scene, uint32_t node, int32_t parent_joint,
               std::vector<node_frame>& stack, std::string& error) {
  node_frame f;
  f.node = node;
  f.first_point = model.points.size();
  const int32_t entry = register_collada_joint(model, scene.nodes[node], parent_joint, error);
  if (entry == -2) return -1;
  f.joint_entry = entry;
  stack.push_back(f);
  return 0;
}

// Runs after all children are finished. The node's own instances are added first, then its matrix
// is applied to them and to the children's points alike, so a point is moved by the innermost
// matrix first. The controller is used only when the node has no geometry references.
int finish_node(const collada_document& d, collada_model& model, const collada_node& node, size_t first_point,
                std::string& error) {
  for (const std::string& reference : node.geometry_references)
    if (convert_collada_geometry_instance(d, model, reference, nullptr, collada_identity, error) < 0) return -1;
  if (node.geometry_references.empty() && node.controller_reference &&
      convert_collada_controller_instance(d, model, *node.controller_reference, error) < 0)
    return -1;
  // A missing matrix, one of the wrong length, or one whose last value is 0 leaves the points as
  // they are.
  if (!node.matrix || node.matrix->size() != matrix_values || (*node.matrix)[15] == 0.0f) return 0;
  collada_matrix m;
  std::copy(node.matrix->begin(), node.matrix->end(), m.begin());
  for (size_t k = first_point; k < model.points.size(); ++k) transform_collada_point(model.points[k].position, m);
  return 0;
}

}  // namespace

uint64_t collada_point_table::hash_of(const float position[3]) {
  uint32_t bits[3];
  std::memcpy(bits, position, sizeof bits);
  uint64_t h = 1469598103934665603ull;
  for (uint32_t b : bits) h = (h ^ b) * 1099511628211ull;
  // The slot is taken from the low bits, so higher bits are mixed into them.
  return h ^ (h >> 29);
}

// The capacity stays a power of two, which the masks in find and insert rely on, and at least
// twice the expected entries. For 20 points in an empty table it goes 16, 32, 64.
void collada_point_table::reserve(size_t count, const std::vector<import_point>& points) {
  size_t capacity = 16;
  while (capacity < 2 * (used_ + count)) capacity *= 2;
  if (capacity > slots_.size()) rehash(capacity, points);
}

int64_t collada_point_table::find(const float position[3], const std::vector<import_point>& points) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  // Linear probing with wrap-around. It ends because insert keeps at least half of the slots
  // empty.
  for (size_t at = size_t(hash_of(position)) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == 0) return -1;
    if (std::memcmp(points[slot - 1].position, position, sizeof points[0].position) == 0) return slot - 1;
  }
}

// Does not look for an equal position, so callers try find first. Slots hold the point number plus
// one, leaving 0 to mean empty.
void collada_point_table::insert(const float position[3], uint32_t point, const std::vector<import_point>& points) {
  // With 16 slots, the ninth entry doubles the table before it is stored.
  if (2 * (used_ + 1) > slots_.size()) grow(points);
  const size_t mask = slots_.size() - 1;
  size_t at = size_t(hash_of(position)) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = point + 1;
  ++used_;
}

void collada_point_table::grow(const std::vector<import_point>& points) {
  rehash(std::max<size_t>(16, slots_.size() * 2), points);
}

void collada_point_table::rehash(size_t capacity, const std::vector<import_point>& points) {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(capacity, 0);
  // insert counts the entries again. The new capacity must hold them at half load, or insert would
  // grow the table in the middle of this loop.
  used_ = 0;
  for (uint32_t slot : old)
    if (slot != 0) insert(points[slot - 1].position, slot - 1, points);
}

std::string collada_too_many_points_text() {
  return language_index == language_french   ? "trop de points"
         : language_index == language_german ? "zu viele Punkte"
                                             : "too many points";
}

std::string collada_too_many_triangles_text() {
  return language_index == language_french   ? "trop de triangles"
         : language_index == language_german ? "zu viele Dreiecke"
                                             : "too many triangles";
}

void transform_collada_point(float p[3], const collada_matrix& m) {
  // Copies are needed because p is overwritten in place. The matrix is in row order with the
  // translation in m[3], m[7] and m[11]; the bottom row is not used.
  const float x = p[0], y = p[1], z = p[2];
  p[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
  p[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
  p[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
}

void convert_collada_up_axis(collada_model& model, uint32_t up_axis) {
  for (import_point& point : model.points) {
    float* p = point.position;
    const float x = p[0], y = p[1], z = p[2];
    if (up_axis == collada_x_up) {
      p[0] = -y, p[1] = -z, p[2] = x;
    } else if (up_axis == collada_y_up) {
      p[0] = x, p[1] = -z, p[2] = y;
    }
    // Applies to every axis setting, including Z up, which has no branch above. The point (1, 2,
    // 3) becomes (-2, 1, -3) for X up, (1, 2, -3) for Y up and (1, 3, 2) for Z up.
    std::swap(p[1], p[2]);
  }
}

const std::vector<float>* find_collada_source_floats(const collada_primitive& p, const collada_geometry& g,
                                                     std::string_view semantic) {
  const collada_input* in = find_input(p, semantic);
  if (!in) return nullptr;
  // A source with the input's id settles the matter, even when it has no floats. Otherwise the
  // input may name the vertices element, whose id is kept on its first input, and the floats come
  // from that input's source.
  if (find_by_id(g.sources, in->source)) return floats_of_source(g, in->source);
  if (!g.vertices_inputs.empty()) {
    const collada_input& first = g.vertices_inputs.front();
    if (first.vertices_id && equal_ignoring_ascii_case(*first.vertices_id, in->source))
      return floats_of_source(g, first.source);
  }
  return nullptr;
}

uint32_t find_collada_input_offset(const collada_primitive& p, std::string_view semantic) {
  const collada_input* in = find_input(p, semantic);
  // 0 also stands for a missing input; build_polygon reads the texture offset only when texture
  // coordinates were found.
  return in ? in->offset : 0;
}

collada_material_choice resolve_collada_material(const collada_document& d, std::string_view symbol) {
  collada_material_choice choice;
  const collada_material* material = find_by_id(d.materials, symbol);
  if (!material) return choice;
  const collada_effect* effect = find_by_id(d.effects, material->effect);
  if (!effect) return choice;
  // Both pointers lead into the document, which must outlive the choice. An effect without a known
  // image still gives a key, just no texture file.
  choice.key = &effect->id;
  if (const collada_image* image = find_by_id(d.images, effect->image)) choice.texture_file = &image->file;
  return choice;
}

int build_collada_primitive(const collada_document& d, collada_model& model, const collada_geometry& g,
                            const collada_primitive& p, collada_skin skin, const collada_matrix& matrix,
                            collada_point_table& table, std::string& error) {
  primitive_sources s;
  s.positions = find_collada_source_floats(p, g, "VERTEX");
  // Also guards the index list, the corner counts and the stride, which the steps below use
  // without further tests.
  if (!s.positions || !p.p || !p.vcount || p.stride == 0) return fail(error, "VERTEX expected");
  s.texcoords = find_collada_source_floats(p, g, "TEXCOORD");
  if (s.texcoords) s.uv_entries.assign(s.texcoords->size() / 2, 0);
  s.position_offset = find_collada_input_offset(p, "VERTEX");
  s.texcoord_offset = find_collada_input_offset(p, "TEXCOORD");
  if (material_number(d, model, p.material, s.material, error) < 0) return -1;
  reserve_for(model, table, p, *s.positions);
  uint64_t c = 0;
  for (int32_t n : *p.vcount)
    if (build_polygon(model, p, s, n, c, skin, matrix, table, error) < 0) return -1;
  return 0;
}

int convert_collada_geometry(const collada_document& d, collada_model& model, const collada_geometry& g,
                             collada_skin skin, const collada_matrix& matrix, std::string& error) {
  // One table for all primitives of this instance, so they share points. It must not outlive the
  // instance: node matrices move the points afterwards, and the stored slots would no longer match
  // their positions.
  collada_point_table table;
  for (const collada_primitive& p : g.primitives)
    if (build_collada_primitive(d, model, g, p, skin, matrix, table, error) < 0) return -1;
  return 0;
}

int convert_collada_geometry_instance(const collada_document& d, collada_model& model, std::string_view reference,
                                      collada_skin skin, const collada_matrix& matrix, std::string& error) {
  if (reference.empty()) return 0;
  const collada_geometry* g = find_by_id(d.geometries, reference);
  // A reference to an unknown geometry adds nothing and is not an error.
  return g ? convert_collada_geometry(d, model, *g, skin, matrix, error) : 0;
}

// Walks the tree depth first with its own stack, so deep trees do not use up the call stack.
int convert_collada_node(const collada_document& d, collada_model& model, const collada_visual_scene& scene,
                         uint32_t node, int32_t parent_joint, std::string& error) {
  std::vector<node_frame> stack;
  if (enter_node(model, scene, node, parent_joint, stack, error) < 0) return -1;
  while (!stack.empty()) {
    node_frame& top = stack.back();
    const collada_node& n = scene.nodes[top.node];
    if (top.next_child < n.children.size()) {
      // next_child is advanced before enter_node, whose push may move the stack's storage and
      // leave top dangling. The loop then starts over and fetches top again.
      const uint32_t child = n.children[top.next_child++];
      if (enter_node(model, scene, child, top.joint_entry, stack, error) < 0) return -1;
      continue;
    }
    if (finish_node(d, model, n, top.first_point, error) < 0) return -1;
    stack.pop_back();
  }
  return 0;
}

int convert_collada_scenes(const collada_document& d, collada_model& model, std::string& error) {
  for (const collada_visual_scene& scene : d.visual_scenes)
    for (uint32_t root : scene.roots)
      if (convert_collada_node(d, model, scene, root, -1, error) < 0) return -1;
  return 0;
}

int convert_collada_document(std::string& error, collada_model& model, const collada_document& d) {
  model = collada_model{};
  if (convert_collada_scenes(d, model, error) < 0) return -1;
  // Done once, after all node matrices, because those are written in the document's own axes.
  convert_collada_up_axis(model, d.up_axis);
  return 0;
}

}  // namespace tavrin
