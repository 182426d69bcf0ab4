// meshio/gltf_document.cpp: the document's root, the skin joint map and
// the walk context.
#include "meshio/gltf_document.h"

#include <algorithm>
#include <cstring>

#include "avatars/bone_names.h"

namespace tavrin {

size_t gltf_weld_hash::operator()(const gltf_weld_key& k) const {
  // FNV-1a over the key's bytes.
  const auto* p = reinterpret_cast<const uint8_t*>(&k);
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < sizeof k; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return size_t(h ^ (h >> 29));
}

bool gltf_weld_equal::operator()(const gltf_weld_key& a, const gltf_weld_key& b) const {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void gltf_weld_table::clear() {
  entries_.clear();
  slots_.clear();
}

size_t gltf_weld_table::slot_of(const gltf_weld_key& key) const {
  const size_t mask = slots_.size() - 1;
  size_t at = gltf_weld_hash{}(key) & mask;
  while (slots_[at] != 0 && !gltf_weld_equal{}(entries_[slots_[at] - 1].key, key)) at = (at + 1) & mask;
  return at;
}

uint32_t gltf_weld_table::find(const gltf_weld_key& key) const {
  if (slots_.empty()) return absent;
  const uint32_t e = slots_[slot_of(key)];
  return e == 0 ? absent : entries_[e - 1].point;
}

void gltf_weld_table::insert(const gltf_weld_key& key, uint32_t point) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  entries_.push_back({key, point});
  slots_[slot_of(key)] = uint32_t(entries_.size());
}

void gltf_weld_table::reserve(size_t more) {
  const size_t wanted = entries_.size() + more;
  if (wanted > entries_.capacity()) entries_.reserve(std::max(wanted, 2 * entries_.capacity()));
  while (2 * wanted > slots_.size()) grow();
}

void gltf_weld_table::grow() {
  slots_.assign(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
  for (size_t e = 0; e < entries_.size(); ++e) slots_[slot_of(entries_[e].key)] = uint32_t(e + 1);
}

int gltf_context::fail(std::string_view message) {
  if (error.empty()) error.assign(message.substr(0, json_error_limit - 1));
  return -1;
}

void gltf_map_skin_joints(gltf_context& ctx) {
  ctx.joint_map.clear();
  const json_value* skin = json_get_element(json_get_member(ctx.root, u"skins"), 0);
  const json_value* joints = json_get_member(skin, u"joints");
  const uint32_t count = json_get_count(joints);
  if (count == 0) return;
  const json_value* nodes = json_get_member(ctx.root, u"nodes");
  std::vector<uint8_t> map(count);
  for (uint32_t j = 0; j < count; ++j) {
    const json_value* number = json_get_element(joints, j);
    if (!number || number->kind != json_kind::number) return;
    const std::u16string* name = json_get_string(json_get_member(json_get_element(nodes, number->integer), u"name"));
    const int32_t bone = name ? find_bone_ignoring_case(*name) : -1;
    if (bone < 0) return;
    map[j] = uint8_t(bone);
  }
  ctx.joint_map = std::move(map);
}

int gltf_read_document(gltf_context& ctx) {
  if (!json_get_member(ctx.root, u"asset")) return ctx.fail("asset expected");
  gltf_map_skin_joints(ctx);
  ctx.welds.clear();
  const json_value* scene_member = json_get_member(ctx.root, u"scene");
  const int64_t scene = scene_member && scene_member->kind == json_kind::number ? scene_member->integer : 0;
  const json_value* scene_record = json_get_element(json_get_member(ctx.root, u"scenes"), scene);
  if (gltf_read_nodes(ctx, json_get_member(scene_record, u"nodes")) < 0) return -1;
  for (import_point& p : ctx.model.points) p.position[2] = -p.position[2];
  return 0;
}

std::string gltf_folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool gltf_local_file_path(const gltf_context& ctx, std::string_view uri, std::string& path) {
  if (ctx.folder.empty() || uri.empty() || uri[0] == '/') return false;
  const size_t colon = uri.find(':');
  if (colon != std::string_view::npos && uri.find('/') > colon) return false;  // a scheme
  path = ctx.folder;
  if (path.back() != '/') path += '/';
  path.append(uri);
  return true;
}

}  // namespace tavrin
