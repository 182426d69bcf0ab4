// tests/meshio/glb_check.h: a test-side check of the glTF 2.0 rules
// that the GLB writer touches (Debian packages no validator): the header
// and chunk lengths with their 4-byte padding, no empty top-level arrays,
// accessors with a count above 0 whose views lie inside the buffer and
// whose min and max equal the float data, indexes that name existing
// entries.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace tavrin {

// check_glb fills this after its last rule has passed, so a fresh one handed in with a broken file
// keeps a null json and an empty binary.
struct glb_parts {
  nlohmann::json json;
  std::vector<uint8_t> binary;
};

// Empty when the file is sound; otherwise the first broken rule.
inline std::string check_glb(const std::vector<uint8_t>& file, glb_parts* parts = nullptr) {
  // Twenty bytes are the 12-byte file header and the 8-byte header of the first chunk; with fewer,
  // the fixed reads at 4, 8, 12 and 16 below would run past the end.
  if (file.size() < 20 || std::memcmp(file.data(), "glTF", 4) != 0) return "no glTF header";
  if (get_u32le(file.data() + 4) != 2) return "version is not 2";
  if (get_u32le(file.data() + 8) != file.size()) return "total length differs from the file size";
  const uint32_t json_length = get_u32le(file.data() + 12);
  if (std::memcmp(file.data() + 16, "JSON", 4) != 0) return "first chunk is not JSON";
  if (json_length % 4 != 0) return "JSON chunk not padded";
  // The sum is made in 64 bits: a length of 0xFFFFFFFC would wrap to 16 in 32 bits and pass.
  if (20 + uint64_t(json_length) > file.size()) return "JSON chunk beyond the file";
  const std::string text(file.begin() + 20, file.begin() + 20 + json_length);
  // With the last argument false, bad JSON gives a discarded value instead of an exception, so it
  // is reported as a broken rule like the others.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return "JSON does not parse";
  std::vector<uint8_t> binary;
  const size_t bin_at = 20 + json_length;
  // A file that ends with its JSON chunk is accepted and leaves binary empty; one to seven bytes
  // more are a cut chunk header.
  if (bin_at < file.size()) {
    if (bin_at + 8 > file.size()) return "BIN chunk header cut";
    const uint32_t bin_length = get_u32le(file.data() + bin_at);
    if (std::memcmp(file.data() + bin_at + 4, "BIN\0", 4) != 0) return "second chunk is not BIN";
    if (bin_length % 4 != 0) return "BIN chunk not padded";
    if (bin_at + 8 + uint64_t(bin_length) != file.size()) return "BIN chunk length differs";
    binary.assign(file.begin() + long(bin_at) + 8, file.end());
  }
  for (const auto& [key, value] : j.items())
    if (value.is_array() && value.empty()) return "empty top-level array " + key;
  // Without buffers the length is 0, so a view of nonzero length then fails the range test below.
  const uint64_t buffer_length = j.contains("buffers") ? j["buffers"][0]["byteLength"].get<uint64_t>() : 0;
  // The chunk may be the longer of the two, because of its padding: 37 bytes of data sit in a
  // chunk of 40.
  if (buffer_length > binary.size()) return "buffer longer than the BIN chunk";
  const auto& views = j.value("bufferViews", nlohmann::json::array());
  for (const auto& v : views) {
    const uint64_t offset = v.value("byteOffset", uint64_t(0)), length = v["byteLength"].get<uint64_t>();
    if (length == 0) return "view of length 0";
    if (offset + length > buffer_length) return "view outside its buffer";
  }
  const auto& accessors = j.value("accessors", nlohmann::json::array());
  for (const auto& a : accessors) {
    const uint64_t count = a["count"].get<uint64_t>();
    if (count == 0) return "accessor count 0";
    const size_t view = a["bufferView"].get<size_t>();
    if (view >= views.size()) return "accessor names a missing view";
    // A type other than VEC3 is measured as two floats. Three VEC3 entries need 4 * 3 * 3 = 36
    // bytes of their view.
    const int components = a["type"] == "VEC3" ? 3 : 2;
    if (uint64_t(4 * components) * count > views[view]["byteLength"].get<uint64_t>()) return "accessor beyond its view";
    if (!a.contains("min")) continue;
    const uint64_t offset = views[view].value("byteOffset", uint64_t(0));
    for (int k = 0; k < components; ++k) {
      // The first value read replaces both limits, as long as the data stay within 1e30 either
      // way.
      float lo = 1e30f, hi = -1e30f;
      for (uint64_t i = 0; i < count; ++i) {
        const float f = get_f32le(binary.data() + offset + 4 * (i * uint64_t(components) + uint64_t(k)));
        lo = std::min(lo, f), hi = std::max(hi, f);
      }
      // The comparison is exact, so the decimals written for min and max must read back as the
      // very floats in the buffer.
      if (a["min"][size_t(k)].get<float>() != lo || a["max"][size_t(k)].get<float>() != hi)
        return "min or max differs from the data";
    }
  }
  // An absent list counts as length 0, so an index into it is refused rather than skipped.
  const size_t materials = j.value("materials", nlohmann::json::array()).size();
  for (const auto& mesh : j.value("meshes", nlohmann::json::array())) {
    if (mesh["primitives"].empty()) return "mesh without primitives";
    for (const auto& p : mesh["primitives"]) {
      for (const auto& [name, index] : p["attributes"].items())
        if (index.get<size_t>() >= accessors.size()) return "attribute names a missing accessor";
      if (p["material"].get<size_t>() >= materials) return "primitive names a missing material";
    }
  }
  const size_t images = j.value("images", nlohmann::json::array()).size();
  for (const auto& t : j.value("textures", nlohmann::json::array()))
    if (t["source"].get<size_t>() >= images) return "texture names a missing image";
  for (const auto& i : j.value("images", nlohmann::json::array()))
    if (i["bufferView"].get<size_t>() >= views.size()) return "image names a missing view";
  if (parts != nullptr) *parts = {j, binary};
  return "";
}

}  // namespace tavrin
