// meshio/gltf_document.h: the walk of one glTF document and the steps it
// shares between files: the walk context, buffer views and buffers,
// nodes, primitives and materials. Internal to the glTF reader.
//
// Every step returns 0 or -1; -1 means the step wrote the first error text
// into the context, and the caller passes -1 up at once.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/math3d.h"
#include "meshio/gltf_model.h"
#include "meshio/json_reader.h"

namespace tavrin {

// What a corner is welded by; compared byte for byte.
struct gltf_weld_key {
  float position[3];
  meshed_skin skin;
  float uv[2];
  uint32_t material;
};
static_assert(sizeof(gltf_weld_key) == 44);

// The hash of a key's bytes.
uint64_t gltf_weld_hash(const gltf_weld_key& key);

// Points by weld key: an open-addressing table over the model's points,
// growing by doubling at half full. It keeps no keys: point p's key is its
// position and skin, the model's texture coordinates p and the slot kept
// here beside it, so the table reads them from the model being built, whose
// points it learns in the order they came. Each table slot holds a point
// number and the top of its key's hash, so a probe rarely reads the model
// for a key that differs.
class gltf_weld_table {
 public:
  static constexpr uint32_t absent = UINT32_MAX;
  explicit gltf_weld_table(const gltf_model& model) : model_(model) {}
  void clear();
  // The point welded by `key` (whose gltf_weld_hash is `hash`), or
  // `absent`; `place` is where the key goes.
  uint32_t find(const gltf_weld_key& key, uint64_t hash, size_t& place) const;
  // Records the model's newest point, welded by `key`, which find() gave as
  // absent with `place`.
  void insert(const gltf_weld_key& key, uint64_t hash, size_t place);
  // Starts loading the slot where a key of this hash is looked for.
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[size_t(hash) & (slots_.size() - 1)]);
  }
  // Room for `more` keys, growing by doubling when it grows again.
  void reserve(size_t more);

 private:
  static uint64_t slot_value(uint64_t hash, uint32_t point) { return (hash & ~uint64_t(UINT32_MAX)) | (point + 1); }
  bool holds(uint64_t slot, uint64_t hash, const gltf_weld_key& key) const;
  size_t place_of(const gltf_weld_key& key, uint64_t hash) const;  // holding `key`, or the empty one where it goes
  void grow();
  void rehash();
  gltf_weld_key key_of(uint32_t point) const;

  const gltf_model& model_;
  std::vector<uint32_t> materials_;  // the slot of each point
  std::vector<uint64_t> slots_;      // top 32 bits of the hash | point number + 1; 0 is empty
};

struct gltf_context {
  json_value* root = nullptr;
  gltf_model& model;
  std::string& error;
  std::span<const uint8_t> binary_chunk;
  std::string folder;  // empty: no files beside the document
  gltf_weld_table welds;
  std::vector<uint8_t> joint_map;  // avatar bone per joint of the first skin; empty: unskinned
  std::vector<std::optional<std::vector<uint8_t>>> uri_buffers;  // decoded once, by buffer number
  std::vector<int32_t> material_slots;                           // slot by material number, -1 none yet
  uint32_t node_instances = 0;

  int fail(std::string_view message);
};

// Reads the document under ctx.root into ctx.model.
int gltf_read_document(gltf_context& ctx);
void gltf_map_skin_joints(gltf_context& ctx);
int gltf_read_nodes(gltf_context& ctx, const json_value* root_nodes);
int gltf_read_mesh(gltf_context& ctx, int64_t mesh, const mat4& world);
// The slot of material n (-1: a new default slot), or -1 with the error.
int gltf_material_slot(gltf_context& ctx, int64_t n, int32_t& slot);
int gltf_read_material(gltf_context& ctx, const json_value* material, gltf_material& out);
int gltf_read_texture(gltf_context& ctx, int64_t texture, std::vector<uint8_t>& out);

// The bytes [offset, offset + size) of buffer view v, checked to lie inside
// the view and the view inside its buffer.
int gltf_view_bytes(gltf_context& ctx, int64_t view, uint64_t offset, uint64_t size,
                    std::span<const uint8_t>& out);
// The whole view.
int gltf_read_view_bytes(gltf_context& ctx, int64_t view, std::vector<uint8_t>& out);

// Base64 payloads of data URIs (RFC 4648, standard alphabet).
size_t base64_decoded_length(std::string_view text);
// The first `count` bytes of the text's decoding; characters outside the
// alphabet count as zero bits. The text must hold 4 characters per 3 bytes.
std::vector<uint8_t> decode_base64_payload(std::string_view text, size_t count);

// The folder of a path ("." for a bare name).
std::string gltf_folder_of(std::string_view path);
// A uri's file beside the document: false for a uri with a scheme or an
// absolute path, or without a folder to look in.
bool gltf_local_file_path(const gltf_context& ctx, std::string_view uri, std::string& path);

}  // namespace tavrin
