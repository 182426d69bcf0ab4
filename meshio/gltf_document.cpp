// meshio/gltf_document.cpp: the document's root, the skin joint map and
// the walk context.
#include "meshio/gltf_document.h"

#include <algorithm>
#include <cstring>

#include "avatars/bone_names.h"
#include "meshio/large_vector.h"

namespace tavrin {

// Works on the key's raw bytes, so 0.0 and -0.0 hash differently. That agrees with the byte
// comparison in holds(); both must change together.
uint64_t gltf_weld_hash(const gltf_weld_key& key) {
  // Read in the 4-byte pieces the key was written in, which a processor
  // hands on from its pending stores without waiting for them.
  static_assert(sizeof key % 4 == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&key);
  uint64_t h = 0x243F6A8885A308D3ULL;
  for (size_t at = 0; at < sizeof key; at += 8) {
    uint32_t low = 0, high = 0;
    std::memcpy(&low, bytes + at, 4);
    // When the size is not a multiple of 8, the last step has only a low half and the high one
    // stays 0.
    if (at + 4 < sizeof key) std::memcpy(&high, bytes + at + 4, 4);
    h = (h ^ (uint64_t(high) << 32 | low)) * 0x9E3779B97F4A7C15ULL;
  }
  // A product's low bits see only the words' low bits: mix the high ones down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

// materials_ runs parallel to the model's points, so it must be emptied together with the slots.
void gltf_weld_table::clear() {
  materials_.clear();
  slots_.clear();
}

// Rebuilds a key from the model instead of storing it. Points and texture coordinates already in
// the table must therefore stay unchanged while it is in use.
gltf_weld_key gltf_weld_table::key_of(uint32_t point) const {
  gltf_weld_key key{};
  const import_point& p = model_.points[point];
  std::memcpy(key.position, p.position, sizeof key.position);
  key.skin = p.skin;
  std::memcpy(key.uv, &model_.uvs[point], sizeof key.uv);
  key.material = materials_[point];
  return key;
}

bool gltf_weld_table::holds(uint64_t slot, uint64_t hash, const gltf_weld_key& key) const {
  // A slot holds the upper half of the hash above the point number plus one, so 0 can mean empty
  // and point 0 is stored as 1. Comparing the upper halves first spares most reads of the model.
  if ((slot ^ hash) >> 32) return false;
  const uint32_t point = uint32_t(slot) - 1;
  const import_point& p = model_.points[point];
  return materials_[point] == key.material && std::memcmp(p.position, key.position, sizeof key.position) == 0 &&
         std::memcmp(&p.skin, &key.skin, sizeof key.skin) == 0 &&
         std::memcmp(&model_.uvs[point], key.uv, sizeof key.uv) == 0;
}

size_t gltf_weld_table::place_of(const gltf_weld_key& key, uint64_t hash) const {
  // The mask works only for a power-of-two size. The table is kept at most half full, so the probe
  // below reaches an empty slot.
  const size_t mask = slots_.size() - 1;
  size_t at = size_t(hash) & mask;
  while (slots_[at] != 0 && !holds(slots_[at], hash, key)) at = (at + 1) & mask;
  return at;
}

// On a miss, `place` is where the key belongs and is meant for insert(). It goes stale once
// another insert or a reserve changes the table.
uint32_t gltf_weld_table::find(const gltf_weld_key& key, uint64_t hash, size_t& place) const {
  if (slots_.empty()) {
    place = 0;
    return absent;
  }
  place = place_of(key, hash);
  const uint64_t slot = slots_[place];
  return slot == 0 ? absent : uint32_t(slot) - 1;
}

// The caller must already have appended the point and its texture coordinates to the model,
// because growing reads them back through key_of().
void gltf_weld_table::insert(const gltf_weld_key& key, uint64_t hash, size_t place) {
  const uint32_t point = uint32_t(materials_.size());
  materials_.push_back(key.material);
  // With 1024 slots the 513th point triggers growth. Rehashing already places the new point, so
  // the place is looked up again and the store below writes the same value.
  if (2 * materials_.size() > slots_.size()) {
    grow();
    place = place_of(key, hash);
  }
  slots_[place] = slot_value(hash, point);
}

void gltf_weld_table::reserve(size_t more) {
  const size_t wanted = materials_.size() + more;
  // Asking for at least double the capacity keeps many small reservations from reallocating each
  // time.
  if (wanted > materials_.capacity()) reserve_for_filling(materials_, std::max(wanted, 2 * materials_.capacity()));
  if (2 * wanted > slots_.size()) {
    // Doubling from 1024 keeps the size a power of two: 1000 points need 2000 slots and get 2048.
    size_t size = slots_.empty() ? 1024 : slots_.size();
    while (2 * wanted > size) size *= 2;
    assign_for_filling(slots_, size, uint64_t(0));
    rehash();
  }
}

void gltf_weld_table::grow() {
  assign_for_filling(slots_, slots_.empty() ? 1024 : 2 * slots_.size(), uint64_t(0));
  rehash();
}

void gltf_weld_table::rehash() {
  // Every key is distinct, so each goes to the first empty place.
  const size_t mask = slots_.size() - 1;
  for (uint32_t point = 0; point < materials_.size(); ++point) {
    const uint64_t hash = gltf_weld_hash(key_of(point));
    size_t at = size_t(hash) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot_value(hash, point);
  }
}

int gltf_context::fail(std::string_view message) {
  // The first message wins, so the specific cause is not replaced as callers fail in turn. The
  // constant -1 lets them return this call directly.
  if (error.empty()) error.assign(message.substr(0, json_error_limit - 1));
  return -1;
}

// Maps the first skin's joint positions to bone numbers, all or nothing: one joint without a known
// bone name leaves the map empty. With joints [4, 7], entry 0 comes from the name of node 4.
void gltf_map_skin_joints(gltf_context& ctx) {
  ctx.joint_map.clear();
  const json_value* skin = json_get_element(json_get_member(ctx.root, u"skins"), 0);
  const json_value* joints = json_get_member(skin, u"joints");
  const uint32_t count = json_get_count(joints);
  if (count == 0) return;
  const json_value* nodes = json_get_member(ctx.root, u"nodes");
  // Filled aside and moved in only when complete, so an early return cannot leave a partial map.
  std::vector<uint8_t> map(count);
  for (uint32_t j = 0; j < count; ++j) {
    const json_value* number = json_get_element(joints, j);
    if (!number || number->kind != json_kind::number) return;
    const auto name = json_get_string(json_get_member(json_get_element(nodes, number->integer), u"name"));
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
  // A missing or non-numeric scene selects the first one.
  const int64_t scene = scene_member && scene_member->kind == json_kind::number ? scene_member->integer : 0;
  const json_value* scene_record = json_get_element(json_get_member(ctx.root, u"scenes"), scene);
  if (gltf_read_nodes(ctx, json_get_member(scene_record, u"nodes")) < 0) return -1;
  // The axis is flipped only after all nodes are read. Doing it earlier would change positions
  // that the weld table compares and rehashes.
  for (import_point& p : ctx.model.points) p.position[2] = -p.position[2];
  return 0;
}

// "a/b.gltf" gives "a", "b.gltf" gives "." and "/b.gltf" gives "/", so a path with no folder does
// not yield the empty string that gltf_local_file_path refuses.
std::string gltf_folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool gltf_local_file_path(const gltf_context& ctx, std::string_view uri, std::string& path) {
  if (ctx.folder.empty() || uri.empty() || uri[0] == '/') return false;
  const size_t colon = uri.find(':');
  // A colon counts as a scheme only before the first slash: "file:x" is refused, "tex/a:b.bin" is
  // accepted. With no slash, find returns the largest value, which also exceeds the colon's
  // position.
  if (colon != std::string_view::npos && uri.find('/') > colon) return false;  // a scheme
  path = ctx.folder;
  if (path.back() != '/') path += '/';
  path.append(uri);
  return true;
}

}  // namespace tavrin
