/*
 * Builds export jobs from small mesh blobs, writes them as GLB and checks the result by its JSON,
 * its raw text and its binary data. Most tests go through checked, which writes to memory with
 * glb_in_memory and has check_glb confirm the file rules before handing back the parsed pieces.
 * Tests of number formats and line ends search the raw bytes instead, since parsing would hide
 * them. The last two tests also load files with tinygltf, whose implementation is compiled here,
 * and the final one asks the assimp command for a further opinion.
 */
#include <nlohmann/json.hpp>  // before tiny_gltf, which would include it with hidden visibility
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include "meshio/glb_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "geometry/math3d.h"
#include "images/image_reader.h"
#include "tests/meshio/export_fixture.h"
#include "tests/meshio/glb_check.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

// Runs the writer's two stages, building the document and writing it, against a file held in
// memory. The bytes are copied after the close, so a failure there is reported as well. Failed
// checks do not stop the helper, and the caller then gets whatever was written.
std::vector<uint8_t> glb_in_memory(const export_job& job, std::u16string_view author = u"Ann") {
  glb_document document;
  EXPECT_TRUE(build_glb_document(job, author, document));
  export_text_file file;
  open_export_text_memory(file, export_text_utf8);
  EXPECT_EQ(write_glb_document(file, document), 0);
  EXPECT_EQ(close_export_text_file(file), 0);
  return std::vector<uint8_t>(file.memory.begin(), file.memory.end());
}

// Comparing with the empty string makes a failure print the rule that was broken. The parts stay
// empty in that case, so lookups in them fail too.
glb_parts checked(const export_job& job) {
  glb_parts parts;
  const std::vector<uint8_t> file = glb_in_memory(job);
  EXPECT_EQ(check_glb(file, &parts), "");
  return parts;
}

// Coordinates are in units of 1/100000 metre, so both short sides are 1 metre long.
mesh_blob_fixture unit_triangle() { return triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}); }

TEST(GlbWriter, NodesCarryAMatrixOnlyWhenThePlacementIsNotTheIdentity) {
  export_job job = job_of({unit_triangle().build(), unit_triangle().build()});
  quat identity{0, 0, 0, 1};
  // Both parts get the same packed identity rotation, so they differ in position alone.
  pack_rotation(identity, job.parts[0].packed_rotation);
  job.parts[1].packed_rotation = job.parts[0].packed_rotation;
  job.parts[1].position_mm[0] = 1000;
  job.parts[1].position_mm[2] = 2000;
  const glb_parts parts = checked(job);
  const auto& nodes = parts.json["nodes"];
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_FALSE(nodes[0].contains("matrix"));
  ASSERT_TRUE(nodes[1].contains("matrix"));
  // glTF matrices are stored by columns, which puts the translation in entries 12 to 14. Positions
  // of 1000 and 2000 millimetres become 1 and 2 metres, and the third axis changes sign: 1, 0, -2.
  const std::vector<float> expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, -2, 1};
  EXPECT_EQ(nodes[1]["matrix"].get<std::vector<float>>(), expected);
  const std::string json = parts.json.dump();
  EXPECT_EQ(parts.json["scenes"][0]["nodes"], nlohmann::json::parse("[0,1]"));
}

TEST(GlbWriter, TheMatrixTextIsFixedWithSixDecimals) {
  export_job job = job_of({unit_triangle().build()});
  quat identity{0, 0, 0, 1};
  pack_rotation(identity, job.parts[0].packed_rotation);
  job.parts[0].position_mm[0] = 1000;
  job.parts[0].position_mm[2] = 2000;
  const std::vector<uint8_t> file = glb_in_memory(job);
  const std::string text(file.begin(), file.end());
  // The search is in the raw bytes because a parsed matrix would look the same with any number of
  // decimals or other spacing.
  EXPECT_NE(text.find("\"matrix\":[1.000000, 0.000000, 0.000000, 0.000000, 0.000000, 1.000000, 0.000000, "
                      "0.000000, 0.000000, 0.000000, 1.000000, 0.000000, 1.000000, 0.000000, -2.000000, "
                      "1.000000]"),
            std::string::npos);
}

TEST(GlbWriter, PositionsAreMetresWithTheThirdAxisNegated) {
  const auto blob = triangle_fixture({100000, 200000, 300000}, {0, 0, 0}, {100000, 0, 0}).build();
  const glb_parts parts = checked(job_of({blob}));
  const auto& accessor = parts.json["accessors"][0];
  EXPECT_EQ(accessor["count"], 3);
  EXPECT_EQ(accessor["max"][0].get<float>(), 1.0f);
  EXPECT_EQ(accessor["max"][1].get<float>(), 2.0f);
  // Negation turns the largest stored z, 300000, into the smallest written one, -3, so it shows up
  // in min and not in max.
  EXPECT_EQ(accessor["min"][2].get<float>(), -3.0f);
  bool found = false;
  // The order of the corners is left open: the point (1, 2, -3) may be any of the three vertices.
  // They are read from the start of the binary, 12 bytes each.
  for (size_t v = 0; v < 3; ++v) {
    const uint8_t* p = parts.binary.data() + 12 * v;
    found |= get_f32le(p) == 1.0f && get_f32le(p + 4) == 2.0f && get_f32le(p + 8) == -3.0f;
  }
  EXPECT_TRUE(found);
}

TEST(GlbWriter, TwoGroupsSharingATextureEmbedItTwice) {
  mesh_blob_fixture f = unit_triangle();
  // Both groups carry one key, and the job holds a single texture for it.
  f.groups = {triangle_group(1, 0, key_of(0x55)), triangle_group(1, 0, key_of(0x55))};
  export_job job = job_of({f.build()});
  add_texture(job, key_of(0x55), 0);
  const glb_parts parts = checked(job);
  ASSERT_EQ(parts.json["textures"].size(), 2u);
  ASSERT_EQ(parts.json["images"].size(), 2u);
  EXPECT_EQ(parts.json["images"][0]["mimeType"], "image/jpeg");
  const auto& views = parts.json["bufferViews"];
  // Each group brings three views for its vertex data and the two pictures follow, so views 0 to 5
  // are geometry and views 6 and 7 are images.
  ASSERT_EQ(views.size(), 3u * 2 + 2);
  EXPECT_EQ(views[6]["byteLength"], views[7]["byteLength"]);
  EXPECT_EQ(parts.json["images"][1]["bufferView"], 7);
  // The second material must point to its own copy, texture 1, and not back to texture 0.
  EXPECT_EQ(parts.json["materials"][1]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 1);
}

TEST(GlbWriter, MaterialPiecesFollowTheirValues) {
  mesh_blob_fixture f = unit_triangle();
  f.groups = {triangle_group(1), triangle_group(1), triangle_group(1)};
  // Group 0 keeps no surface record, group 1 gets one kind and group 2 the other. The index 0 in
  // the two calls below counts within a kind, not among the groups.
  f.surface10_groups = {1};
  f.surface71_groups = {2};
  auto blob = f.build();
  set_surface10(blob, 0, {255, 0, 0, 255}, {0, 0, 255}, 0x1A);  // type 2, level 3: metallic 1, smoothness 0.9
  // A smoothness of 0.75 has to come out as a roughness of 1 - 0.75 = 0.25.
  set_surface71(blob, 0, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0}, 0.25f, 0.75f);
  const std::vector<uint8_t> file = glb_in_memory(job_of({blob}));
  const std::string text(file.begin(), file.end());
  // A factor equal to glTF's default of 1 is left out: the first material has no roughnessFactor
  // and the second no metallicFactor. Line breaks inside the text are part of what is expected.
  EXPECT_NE(text.find("\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1.000000,1.000000,1.000000,"
                      "1.000000],\r\n\"metallicFactor\": 0.000000},\r\n\"emissiveFactor\":[0.000000,0.000000,"
                      "0.000000]},\r\n"
                      "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1.000000,0.000000,0.000000,1.000000],\r\n"
                      "\"roughnessFactor\": 0.100000},\r\n\"emissiveFactor\":[0.000000,0.000000,1.000000]},\r\n"
                      "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.500000,0.500000,0.500000,1.000000],\r\n"
                      "\"metallicFactor\": 0.250000,\r\n\"roughnessFactor\": 0.250000},\r\n"
                      "\"emissiveFactor\":[0.000000,0.000000,0.000000]}],\r\n"),
            std::string::npos)
      << text;
}

TEST(GlbWriter, AGroupWithoutTrianglesAndAnEmptyMeshAreLeftOut) {
  mesh_blob_fixture f = unit_triangle();
  fixture_group flat;
  // A contour of two points encloses nothing, so this group yields no triangle.
  flat.polygons = {fixture_polygon{{{0, 1}}, false}};
  f.groups = {flat, triangle_group(1)};
  mesh_blob_fixture only_flat = unit_triangle();
  only_flat.groups = {flat};
  const glb_parts parts = checked(job_of({only_flat.build(), f.build()}));
  ASSERT_EQ(parts.json["meshes"].size(), 1u);
  const auto& primitives = parts.json["meshes"][0]["primitives"];
  ASSERT_EQ(primitives.size(), 1u);
  // Materials are still counted for groups that are left out: the first part's flat group is 0,
  // the second part's flat group is 1 and its triangle is 2. Meshes, accessors and nodes are
  // numbered among the kept ones, hence the zeros below.
  EXPECT_EQ(primitives[0]["material"], 2);  // the second part's second group
  EXPECT_EQ(primitives[0]["attributes"]["POSITION"], 0);
  EXPECT_EQ(parts.json["accessors"].size(), 3u);
  EXPECT_EQ(parts.json["nodes"].size(), 1u);
  EXPECT_EQ(parts.json["nodes"][0]["mesh"], 0);
  // Without textures the members must be absent, as check_glb refuses an empty top-level array.
  EXPECT_FALSE(parts.json.contains("textures"));
  EXPECT_FALSE(parts.json.contains("images"));
}

TEST(GlbWriter, TheLastPartNotLoadedStillEndsTheListsCleanly) {
  // The empty blob stands last because a comma written after the first mesh would then have
  // nothing behind it, and the parse in check_glb would fail.
  const glb_parts parts = checked(job_of({unit_triangle().build(), {}}));
  EXPECT_EQ(parts.json["meshes"].size(), 1u);
}

TEST(GlbWriter, ChunkLengthsAndPadding) {
  // Quotes and a backslash in the author's name would break the JSON unless the writer escapes
  // them.
  const std::vector<uint8_t> file = glb_in_memory(job_of({cube_fixture().build()}), u"A \"q\" \\ b");
  ASSERT_EQ(check_glb(file), "");
  const uint32_t json_length = get_u32le(file.data() + 12);
  const std::string json(file.begin() + 20, file.begin() + 20 + json_length);
  EXPECT_EQ(json.substr(0, 3), "{\r\n");
  EXPECT_NE(json.find("\"author\": \"A \\\"q\\\" \\\\ b\""), std::string::npos);
  // The second line feed must come straight after the second carriage return, so the second line
  // ends in the same pair as the first.
  EXPECT_EQ(json.find('\n', json.find('\n') + 1) - 1, json.find('\r', json.find('\r') + 1));
  // The length field of the BIN chunk: 12 triangles of 3 corners make 36 vertices of 32 bytes,
  // 1152 bytes in all. Corners are not shared between triangles.
  EXPECT_EQ(get_u32le(file.data() + 20 + json_length), 36u * 32u);  // 12 triangles, nothing unused
}

TEST(GlbWriter, FileOnDiskAndACreationFailure) {
  export_folder folder;
  const std::string path = folder.file("chair.glb");
  ASSERT_EQ(write_glb_file(path, job_of({cube_fixture().build()}), u"Ann"), 0);
  const std::string bytes = read_text(path);
  EXPECT_EQ(check_glb(std::vector<uint8_t>(bytes.begin(), bytes.end())), "");
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  // The folder does not exist, so the file cannot be created and the writer must return a negative
  // value.
  EXPECT_LT(write_glb_file(folder.file("missing/chair.glb"), job_of({cube_fixture().build()}), u"Ann"), 0);
}

// Stands in for the decoder that tinygltf is built without here. Returning false makes the whole
// load fail, so a damaged embedded picture cannot go unnoticed.
bool decode_with_our_reader(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
                            const unsigned char* bytes, int size, void*) {
  rgba_image picture;
  if (load_image_from_memory(bytes, size_t(size), picture) != 0) {
    *err = "the embedded image does not decode";
    return false;
  }
  image->width = int(picture.width);
  image->height = int(picture.height);
  // The reader delivers four 8-bit channels per pixel, and tinygltf has to be told so to take the
  // pixels as they are.
  image->component = 4;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image = picture.pixels;
  return true;
}

// Random valid blobs: random points, polygons of up to three contours.
std::vector<uint8_t> random_blob(std::mt19937& random) {
  mesh_blob_fixture f;
  f.short_forms = random() % 2 == 0;
  f.points = 4 + random() % 20;
  // Short forms keep the small range. The loop below multiplies by 100 for the others, which gives
  // up to 200000 units, or 2 metres, either way.
  std::uniform_int_distribution<int32_t> coordinate(-2000, 2000);
  for (uint32_t i = 0; i < f.points; ++i)
    f.coordinates.push_back({coordinate(random), coordinate(random), coordinate(random)});
  if (!f.short_forms)
    for (auto& c : f.coordinates)
      for (auto& v : c) v *= 100;
  f.skinned = random() % 3 == 0;
  const uint32_t groups = 1 + random() % 4;
  for (uint32_t g = 0; g < groups; ++g) {
    fixture_group group;
    group.flags = uint8_t(random() % 2);
    group.key = random() % 2 ? key_of(0x61) : key_of(0);
    // Zero polygons are possible, so groups without triangles come up among the random ones.
    const uint32_t polygons = random() % 4;
    for (uint32_t p = 0; p < polygons; ++p) {
      fixture_polygon polygon;
      const uint32_t contours = 1 + random() % 3;
      for (uint32_t c = 0; c < contours; ++c) {
        // Contours have 2 to 7 corners, and the corners are drawn independently. Two-point
        // contours and repeated points therefore occur, and the writer must cope with both.
        std::vector<uint32_t> contour(2 + random() % 6);
        for (uint32_t& n : contour) n = uint32_t(random() % f.points);
        polygon.contours.push_back(contour);
      }
      group.polygons.push_back(polygon);
    }
    f.groups.push_back(group);
  }
  return f.build();
}

TEST(GlbWriter, RandomBlobsGiveFilesThatPassTheChecksAndLoadInTinyGltf) {
  // The seed is fixed so that a failing round, whose number is printed, comes up again on the next
  // run.
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    export_job job = job_of({random_blob(random), random_blob(random)});
    // The texture's last argument alternates between 0 and 1, so both kinds are embedded over the
    // rounds.
    add_texture(job, key_of(0x61), uint8_t(round % 2));
    const std::vector<uint8_t> file = glb_in_memory(job);
    ASSERT_EQ(check_glb(file), "") << round;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(decode_with_our_reader, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, file.data(), unsigned(file.size())))
        << round << " " << err;
  }
}

TEST(GlbWriter, AFileWithTexturesLoadsInTinyGltfAndAssimp) {
  export_folder folder;
  mesh_blob_fixture f = cube_fixture();
  // The first group names two different textures. Its colour picture becomes image 0 and its
  // normal picture image 1, which the checks below rely on.
  f.groups[0].key = key_of(0x71);
  f.groups[0].normal_key = key_of(0x72);
  f.groups.push_back(triangle_group(1));
  export_job job = job_of({f.build(), unit_triangle().build()});
  add_texture(job, key_of(0x71), 0);
  add_texture(job, key_of(0x72), 1);
  const std::string path = folder.file("chair.glb");
  ASSERT_EQ(write_glb_file(path, job, u"Ann"), 0);

  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(decode_with_our_reader, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &err, &warn, path)) << err;
  EXPECT_EQ(model.meshes.size(), 2u);
  EXPECT_EQ(model.images.size(), 2u);
  EXPECT_EQ(model.images[0].width, 4);
  EXPECT_EQ(model.materials[0].normalTexture.index, 1);
  size_t vertices = 0;
  for (const auto& mesh : model.meshes)
    for (const auto& p : mesh.primitives) vertices += model.accessors[size_t(p.attributes.at("POSITION"))].count;
  // The cube's 12 triangles, the extra group's one and the second part's one have three vertices
  // each, 42 in total.
  EXPECT_EQ(vertices, 3u * (12 + 1 + 1));

  const std::string info = command_output("assimp info '" + path + "' 2>&1");
  // Needs the assimp command on the machine. Its 14 faces are the same 12 + 1 + 1 triangles, and
  // error output is merged into the text so that a failure shows its cause.
  EXPECT_EQ(assimp_info_field(info, "Faces:"), "14") << info;
  EXPECT_EQ(assimp_info_field(info, "Minimum point"), "(-1.000000 -1.000000 -1.000000)") << info;
  EXPECT_EQ(assimp_info_field(info, "Maximum point"), "(1.000000 1.000000 1.000000)") << info;
}

}  // namespace
}  // namespace tavrin
