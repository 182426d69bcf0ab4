/*
 * Imports small GLB files and checks which texture slots get filled, what the combined map's
 * pixels hold, how materials are numbered and how a bad picture fails. A test builds a JSON
 * description, and run_import turns it into a file, has tinygltf confirm it and passes it to
 * import_glb. The importer hands its textures to a callback of texture_shelf, which keeps the
 * bytes by key. The tests then take keys from the model's material slots and decode the kept bytes
 * through the same shelf, so one shelf has to serve both the import and the checks after it.
 */
#include "meshio/glb_import.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/crypto/signature.h"
#include "images/image_reader.h"
#include "images/texture_preparation.h"
#include "mesh/model/meshed_materials.h"
#include "tests/meshio/gltf_fixture.h"

namespace tavrin {
namespace {

using nlohmann::json;

// The stored textures by key, and the decoded picture of one.
struct texture_shelf {
  std::map<meshed_texture_key, std::vector<uint8_t>> stored;
  // The callback holds a pointer to this shelf, so the shelf must outlive it and stay in place.
  // Returning 0 tells the importer that the texture was stored.
  texture_store store() {
    return [this](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
      signature s;
      compute_signature(bytes.data(), bytes.size(), s);
      // A key must be the first 16 bytes of the signature of the stored bytes. A mismatch is
      // reported, yet the bytes are still kept, so the rest of the test can run.
      EXPECT_EQ(std::memcmp(s.bytes, key.data(), 16), 0);
      stored[key] = bytes;
      return 0;
    };
  }
  // Gives the pixels back whichever form was stored. A key that never reached the callback makes
  // at() throw, which fails the test.
  rgba_image picture(const meshed_texture_key& key) const {
    rgba_image image;
    const std::vector<uint8_t>& t = stored.at(key);
    if (t[texture_header::encoded] == 0) {  // raw pixels
      // The sizes are 16-bit with the low byte first: bytes 8 and 1 give 8 + 256 = 264.
      image.width = t[texture_header::width] | t[texture_header::width + 1] << 8;
      image.height = t[texture_header::height] | t[texture_header::height + 1] << 8;
      image.pixels.assign(t.begin() + texture_header::size, t.end());
      EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
      return image;
    }
    EXPECT_EQ(load_image_from_memory(t.data() + texture_header::size, t.size() - texture_header::size, image), 0);
    return image;
  }
};

// One triangle whose material (0) has the given textures, each a PNG of one
// colour: {member path, size, rgba}.
struct texture_picture {
  // Other words add the picture to the file without a reference from the material.
  std::string where;  // "base", "mr", "normal", "occlusion"
  int width, height;
  std::vector<int> rgba;
};

// The triangle has no indices, so its positions are view 0 and picture k lands in view k + 1,
// while its image and its texture both have index k.
json material_description(const std::vector<texture_picture>& textures, const json& material_extra) {
  json d = triangle_description({1, 2, 3, 4, 2, 3, 1, 5, 3});
  json& g = d["gltf"];
  json material = material_extra;
  for (size_t k = 0; k < textures.size(); ++k) {
    const texture_picture& t = textures[k];
    d["views"].push_back({{"png", {{"size", {t.width, t.height}}, {"rgba", t.rgba}}}});
    g["images"].push_back({{"bufferView", d["views"].size() - 1}, {"mimeType", "image/png"}});
    g["textures"].push_back({{"source", k}});
    const json reference = {{"index", k}};
    if (t.where == "base") material["pbrMetallicRoughness"]["baseColorTexture"] = reference;
    if (t.where == "mr") material["pbrMetallicRoughness"]["metallicRoughnessTexture"] = reference;
    if (t.where == "normal") material["normalTexture"] = reference;
    if (t.where == "occlusion") {
      json o = reference;
      // The occlusion strength travels in the extra members under a name of its own, because it
      // belongs inside the texture reference. It is erased further down, since glTF has no such
      // member on a material.
      if (material_extra.contains("strength")) o["strength"] = material_extra["strength"];
      material["occlusionTexture"] = o;
    }
  }
  material.erase("strength");
  g["materials"] = {material};
  g["meshes"][0]["primitives"][0]["material"] = 0;
  return d;
}

// What import_glb returned, with the keys it reported for the textures of the model.
struct imported {
  int rc = 0;
  std::string error;
  std::vector<meshed_texture_key> keys;
};

// The tinygltf check keeps a malformed fixture from passing for an importer fault. Its image
// loader accepts whatever bytes it gets, so a fixture with an undecodable picture still counts as
// valid here.
imported run_import(meshed_model& m, texture_shelf& shelf, const json& description, const std::string& name) {
  const std::string path = write_glb_fixture(description, name);
  EXPECT_TRUE(tinygltf_accepts(path)) << name;
  imported r;
  r.rc = import_glb(m, path, shelf.store(), r.keys, r.error);
  return r;
}

// An all-zero key marks an empty slot.
bool slot_used(const meshed_model& m, int material, int slot) {
  const meshed_texture_key zero{};
  return meshed_get_material(m, material).keys[size_t(slot)] != zero;
}

TEST(GlbImport, TexturesFillTheirSlots) {
  struct row {
    std::string name;
    std::vector<texture_picture> textures;
    json extra;
    std::vector<int> slots;
    // Rows that fill none of these slots leave both at 0, and the comparison is then not reached.
    uint32_t width, height;  // of the maps of slots 2..5
  };
  // Where two pictures are combined, the map takes the larger size on each axis: 4 x 4 with 8 x 2
  // gives 8 x 4. Occlusion alone fills slots 4 and 5, and a metallic-roughness picture adds 2 and
  // 3.
  const std::vector<row> rows = {
      {"base_only", {{"base", 2, 2, {200, 100, 50, 255}}}, json::object(), {0}, 0, 0},
      {"occlusion_and_mr", {{"occlusion", 4, 4, {128, 0, 0, 255}}, {"mr", 8, 2, {0, 255, 255, 255}}},
       json::object(), {2, 3, 4, 5}, 8, 4},
      {"occlusion_only", {{"occlusion", 4, 4, {128, 0, 0, 255}}}, json::object(), {4, 5}, 4, 4},
      {"normal", {{"normal", 2, 2, {128, 128, 255, 255}}}, json::object(), {1}, 0, 0},
  };
  for (const row& r : rows) {
    meshed_model m;
    texture_shelf shelf;
    const imported result = run_import(m, shelf, material_description(r.textures, r.extra), r.name + ".glb");
    ASSERT_EQ(result.rc, 0) << r.name << result.error;
    EXPECT_EQ(result.keys.size(), r.slots.size()) << r.name;
    for (int slot = 0; slot < 6; ++slot) {
      const bool wanted = std::find(r.slots.begin(), r.slots.end(), slot) != r.slots.end();
      EXPECT_EQ(slot_used(m, 0, slot), wanted) << r.name << " slot " << slot;
      if (wanted && slot >= 2) {
        const rgba_image map = shelf.picture(meshed_get_material(m, 0).keys[size_t(slot)]);
        EXPECT_EQ(map.width, r.width) << r.name;
        EXPECT_EQ(map.height, r.height) << r.name;
      }
    }
    // A reported key must have gone through the callback, or the model would name a texture that
    // nobody holds.
    for (const meshed_texture_key& key : result.keys) EXPECT_TRUE(shelf.stored.count(key)) << r.name;
  }
}

TEST(GlbImport, FactorsScaleTheCombinedMap) {
  struct row {
    std::string name;
    json extra;
    std::vector<texture_picture> textures;
    int red, green, blue;  // of the combined map
  };
  // Red is occlusion, green roughness and blue metallic. A roughness factor of 0.5 turns green 255
  // into 127.5, and an occlusion strength of 0 lifts red 10 back to 255. The last row has no
  // metallic-roughness data, and its blue is expected to be 0.
  const std::vector<row> rows = {
      {"roughness_half", {{"pbrMetallicRoughness", {{"roughnessFactor", 0.5}}}}, {{"mr", 2, 2, {0, 255, 255, 255}}},
       255, 127, 255},
      {"factors_one", json::object(), {{"mr", 2, 2, {0, 200, 100, 255}}}, 255, 200, 100},
      {"occlusion_strength_zero", {{"strength", 0.0}}, {{"occlusion", 2, 2, {10, 0, 0, 255}}}, 255, 255, 0},
  };
  for (const row& r : rows) {
    meshed_model m;
    texture_shelf shelf;
    const imported result = run_import(m, shelf, material_description(r.textures, r.extra), r.name + ".glb");
    ASSERT_EQ(result.rc, 0) << r.name << result.error;
    const rgba_image k = shelf.picture(meshed_get_material(m, 0).keys[5]);
    // Stops before the pixel reads below, which would run past an empty picture.
    ASSERT_FALSE(k.pixels.empty());
    EXPECT_NEAR(k.pixels[0], r.red, 2) << r.name;
    EXPECT_NEAR(k.pixels[1], r.green, 2) << r.name;
    EXPECT_NEAR(k.pixels[2], r.blue, 2) << r.name;
  }
}

TEST(GlbImport, MaterialsThenTheDefaultMaterial) {
  json d = triangle_description({1, 2, 3, 4, 2, 3, 1, 5, 3});
  json& g = d["gltf"];
  json prim = g["meshes"][0]["primitives"][0];
  json first = prim, second = prim;
  first["material"] = 0;
  second["material"] = 1;
  // The same triangle three times: with material 0, with material 1 and with none.
  g["meshes"][0]["primitives"] = {first, second, prim};
  g["materials"] = {{{"pbrMetallicRoughness", {{"metallicFactor", 0.25}, {"roughnessFactor", 0.5}}}},
                    {{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}}};
  meshed_model m;
  texture_shelf shelf;
  const imported r = run_import(m, shelf, d, "three_materials.glb");
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_TRUE(r.keys.empty());
  // Slots 0 and 1, a new slot for the primitive without material, then the default.
  const meshed_material_view zero = meshed_get_material(m, 0), one = meshed_get_material(m, 1);
  EXPECT_EQ(zero.params.metallic, 0.25f);
  // Smoothness is one minus roughness, here 1 - 0.5.
  EXPECT_EQ(zero.params.smoothness, 0.5f);
  EXPECT_EQ(one.params.colour[1], 0.0f);
  EXPECT_EQ(one.params.metallic, 1.0f);
  // With no roughness given, glTF's default of 1 would make the smoothness 0; 0.01 is expected
  // instead.
  EXPECT_NEAR(one.params.smoothness, 0.01f, 1e-6);
  ASSERT_EQ(meshed_polygon_count(m), 3);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(meshed_polygon_material(m, p), p);
  EXPECT_EQ(meshed_point_count(m), 9);  // corners of other materials are not welded
  // The file's z of 3 metres is negated and stored in units of 1/100000 metre.
  EXPECT_EQ(meshed_get_point(m, 0).z, -300000);
}

TEST(GlbImport, UndecodableTextureFailsTheImport) {
  json d = material_description({{"base", 2, 2, {1, 2, 3, 255}}}, json::object());
  // Puts eight bytes that are no picture in place of the PNG in view 1, while the image entry
  // still names that view as image/png.
  d["views"][1] = {{"u8", {1, 2, 3, 4, 5, 6, 7, 8}}};
  meshed_model m;
  texture_shelf shelf;
  const imported r = run_import(m, shelf, d, "bad_texture.glb");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, "texture error");
}

}  // namespace
}  // namespace tavrin
