// meshio/collada_skins.cpp: joint registration, skin controllers and the
// reduction of influences.
#include "meshio/collada_skins.h"

#include <algorithm>
#include <cmath>

#include "avatars/bone_names.h"

namespace tavrin {

namespace {

constexpr size_t matrix_values = collada_matrix_values;

int fail(std::string& error, std::string text) { return collada_failure(error, std::move(text)); }

// The match is exact and case-sensitive, unlike that of source ids, and the result is the name's
// index in bone_name_table. An unmatched name gives -1, which callers have to test before using
// the number as an index.
int32_t bone_number(std::string_view name) {
  for (size_t b = 0; b < bone_name_table.size(); ++b)
    if (bone_name_table[b] == name) return int32_t(b);
  return -1;
}

int unknown_bone(std::string& error, std::string_view name) {
  return fail(error, "unknown bone " + std::string(name.substr(0, 32)));
}

// The first input with the semantic decides. If no source carries the id it names, the result is
// null at once, and a later input with the same semantic is not tried. Ids are compared ignoring
// ASCII case, the semantic exactly.
const collada_source* find_source(const collada_controller& c, const std::vector<collada_input>& inputs,
                                  std::string_view semantic) {
  for (const collada_input& in : inputs) {
    if (in.semantic != semantic) continue;
    for (const collada_source& s : c.sources)
      if (equal_ignoring_ascii_case(s.id, in.source)) return &s;
    return nullptr;
  }
  return nullptr;
}

// Joint numbers of the names, in their order.
int joint_numbers(const std::vector<std::string>& names, std::vector<int32_t>& out, std::string& error) {
  out.clear();
  for (const std::string& name : names) {
    const int32_t b = bone_number(name);
    if (b < 0) return unknown_bone(error, name);
    out.push_back(b);
  }
  return 0;
}

// Only the shape of the data is checked: 2 joints need at least 32 floats, and surplus floats are
// accepted. The matrix values themselves go unused, and the joint numbers are thrown away, since
// the lookup serves here only to refuse unknown names.
int check_bind_matrices(const collada_controller& c, std::string& error) {
  const std::vector<std::string>* names = find_collada_joint_names(c, c.joints_inputs, "JOINT");
  const std::vector<float>* matrices = find_collada_joint_floats(c, c.joints_inputs, "INV_BIND_MATRIX");
  if (!names || !matrices || names->size() > size_t(bone_count) ||
      matrices->size() < names->size() * matrix_values)
    return fail(error, "bad bind matrix");
  std::vector<int32_t> numbers;
  return joint_numbers(*names, numbers, error);
}

// NaN must be kept out because it would break the ordering that sort_skin_influences needs. An
// empty list passes, but then any weight index in v is refused later.
bool usable_weights(const std::vector<float>& weights) {
  return std::all_of(weights.begin(), weights.end(), [](float w) { return std::isfinite(w) && w >= 0.0f; });
}

// The skin record of every vcount entry.
int read_skin_records(const collada_controller& c, std::vector<meshed_skin>& skins, std::string& error) {
  const std::vector<std::string>* names = find_collada_joint_names(c, c.vertex_weights_inputs, "JOINT");
  const std::vector<float>* weights = find_collada_joint_floats(c, c.vertex_weights_inputs, "WEIGHT");
  if (!names || !weights || !c.vcount || !c.v || names->size() > size_t(bone_count) || !usable_weights(*weights))
    return fail(error, "bad weights");
  std::vector<int32_t> numbers;
  if (joint_numbers(*names, numbers, error) < 0) return -1;
  const std::vector<int32_t>& v = *c.v;
  size_t at = 0;
  skins.clear();
  skins.reserve(c.vcount->size());
  for (int32_t n : *c.vcount) {
    // A negative count is read as 0, which gives the point a skin without influences.
    const size_t count = size_t(std::max(n, 0));
    // The v list holds a joint and weight pair per influence. With 10 values and at = 6, a count
    // of 2 needs 4 and fits, while 3 needs 6 and is refused. As at never passes v.size(), the
    // subtraction cannot wrap.
    if (count > collada_influence_limit || v.size() - at < 2 * count) return fail(error, "v too short");
    skin_influence influences[collada_influence_limit];
    for (size_t k = 0; k < count; ++k, at += 2) {
      const int32_t j = v[at], w = v[at + 1];
      if (j < 0 || size_t(j) >= names->size()) return fail(error, "bad join index");
      if (w < 0 || size_t(w) >= weights->size()) return fail(error, "bad weight index");
      // The index j counts within this controller's own name list, so it goes through numbers to
      // become a skeleton joint.
      influences[k] = {numbers[size_t(j)], (*weights)[size_t(w)]};
    }
    skins.push_back(reduce_skin_influences(influences, count));
  }
  return 0;
}

}  // namespace

// The -1 result sets no error text. A child must have a higher number than its parent: under joint
// 5, joint 6 is accepted, while 5 and 3 are refused.
int32_t register_collada_joint(collada_model& model, const collada_node& node, int32_t parent_entry,
                               std::string& error) {
  if (node.type != "JOINT" || node.id.empty() || !node.matrix || node.matrix->size() != matrix_values) return -1;
  const int32_t joint = bone_number(node.id);
  if (model.joints.size() >= collada_joint_limit) {
    fail(error, "too many bones");
    return -2;
  }
  model.joints.push_back({joint, parent_entry});
  if (parent_entry >= 0 && joint <= model.joints[size_t(parent_entry)].joint) {
    fail(error, "bad cbone hierarchic order");
    return -2;
  }
  return int32_t(model.joints.size() - 1);
}

// Null covers both a missing source and one that holds no names. The pointer refers into the
// controller, so it lasts only as long as that source stays in place.
const std::vector<std::string>* find_collada_joint_names(const collada_controller& c,
                                                         const std::vector<collada_input>& inputs,
                                                         std::string_view semantic) {
  const collada_source* s = find_source(c, inputs, semantic);
  return s && s->names ? &*s->names : nullptr;
}

const std::vector<float>* find_collada_joint_floats(const collada_controller& c,
                                                    const std::vector<collada_input>& inputs,
                                                    std::string_view semantic) {
  const collada_source* s = find_source(c, inputs, semantic);
  return s && s->floats ? &*s->floats : nullptr;
}

// Stability settles which of several equal weights survive the cut to four: those listed first.
void sort_skin_influences(skin_influence* influences, size_t count) {
  std::stable_sort(influences, influences + count,
                   [](const skin_influence& a, const skin_influence& b) { return a.weight > b.weight; });
}

// Weights 4, 2, 1, 1 and 0.5 keep the first four, whose sum is 8, and become 0.5, 0.25, 0.125 and
// 0.125. The fifth is dropped before the sum, so it does not dilute the others.
meshed_skin reduce_skin_influences(skin_influence* influences, size_t count) {
  sort_skin_influences(influences, count);
  // After the descending sort, zero weights stand at the end, so trimming from the back removes
  // them all.
  size_t kept = std::min<size_t>(count, 4);
  while (kept > 0 && influences[kept - 1].weight == 0.0f) --kept;
  meshed_skin skin;
  float sum = 0;
  for (size_t k = 0; k < kept; ++k) sum += influences[k].weight;
  if (kept == 0 || !(sum > 0.0f)) return skin;
  const float reciprocal = 1.0f / sum;
  float others = 0;
  for (size_t k = 0; k < kept; ++k) {
    skin.bones[k] = uint8_t(influences[k].joint);
    skin.weights[k] = influences[k].weight * reciprocal;
    if (k > 0) others += skin.weights[k];
  }
  // This replaces the rounded product stored in the loop, so the rounding error lands on the
  // heaviest influence, where it matters least.
  skin.weights[0] = 1.0f - others;
  return skin;
}

// An empty or unmatched reference returns 0 without an error and converts nothing. Both checks
// finish before the geometry conversion starts, so bad skin data is refused before the model is
// passed on.
int convert_collada_controller_instance(const collada_document& d, collada_model& model, std::string_view reference,
                                        std::string& error) {
  if (reference.empty()) return 0;
  const collada_controller* c = nullptr;
  for (const collada_controller& each : d.controllers) {
    if (equal_ignoring_ascii_case(each.id, reference)) {
      c = &each;
      break;
    }
  }
  if (!c) return 0;
  if (check_bind_matrices(*c, error) < 0) return -1;
  std::vector<meshed_skin> skins;
  if (read_skin_records(*c, skins, error) < 0) return -1;
  // A bind shape matrix that is absent or not 16 values long leaves the identity in place and is
  // not an error.
  collada_matrix bind = collada_identity;
  if (c->bind_shape_matrix && c->bind_shape_matrix->size() == matrix_values)
    std::copy(c->bind_shape_matrix->begin(), c->bind_shape_matrix->end(), bind.begin());
  return convert_collada_geometry_instance(d, model, c->skin_source, &skins, bind, error);
}

}  // namespace tavrin
