// .dae files written by other programs at test time: assimp exports of OBJ
// fixtures and skinned files of pycollada, each imported and compared with
// what assimp and pycollada read from the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "avatars/bone_names.h"
#include "mesh/mesh_blob.h"
#include "mesh/model/meshed_materials.h"
#include "mesh/model/meshed_save.h"
#include "meshio/collada_import.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Collects standard output until the command closes it, so long output cannot block the child
// before pclose waits for it. A failed command shows only in the text, since its status is not
// returned.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The label carries its own separator, such as "points " or "Faces:", and the number must follow
// it, apart from white space. A missing label gives -1, which no real count equals.
long count_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

const std::string script_folder = TAVRIN_SOURCE_DIR "/tests/meshio/";

// Starts from an empty folder even if an earlier run left files behind, and removes it when the
// test ends, including an early return from ASSERT. Tests that may run at the same time need
// different names.
struct temp_folder {
  fs::path path;
  explicit temp_folder(const std::string& name) : path(fs::temp_directory_path() / name) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~temp_folder() { fs::remove_all(path); }
};

// Stands in for the place where imported textures are kept, and reports success each time. The
// function from store() holds a pointer to this object, so the shelf must outlive it; storing a
// key twice keeps one entry.
struct texture_shelf {
  std::map<meshed_texture_key, std::vector<uint8_t>> stored;
  texture_store store() {
    return [this](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
      stored[key] = bytes;
      return 0;
    };
  }
};

// Runs only the loading and the conversion, so the intermediate collada_model can be inspected
// without building a meshed_model. A loading failure returns -1 before the conversion is tried.
int convert_file(const std::string& path, collada_model& model, std::string& error) {
  collada_document d;
  if (load_collada_document(d, path, error) < 0) return -1;
  return convert_collada_document(error, model, d);
}

const char* const cube_obj =
    "mtllib cube.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl red\n"
    "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
    "usemtl blue\n"
    "f 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\n";
// Has no texture coordinates, unlike the cube, so the import is also tried without them.
const char* const tetra_obj =
    "mtllib cube.mtl\nv 0 0 0\nv 2 0 0\nv 0 2 0\nv 0 0 2\nusemtl blue\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
// Shared by both OBJ files; its red material refers to wood.png, which the test creates in the
// same folder.
const char* const cube_mtl = "newmtl red\nKd 1 0 0\nmap_Kd wood.png\nnewmtl blue\nKd 0 0 1\n";

// Takes each file through two paths: conversion alone, whose counts are compared with the outside
// readers, and the full import into a meshed_model, which must then save to a blob that passes the
// mesh check.
TEST(ColladaFiles, AssimpExportsImportWithTheirCounts) {
  temp_folder folder("collada_assimp_files");
  std::ofstream(folder.path / "cube.mtl") << cube_mtl;
  ASSERT_EQ(std::system(("convert -size 4x4 xc:red " + (folder.path / "wood.png").string()).c_str()), 0);
  const struct {
    std::string name, obj;
    size_t textures;
  } rows[] = {
      // assimp names the material of a primitive only through bind_material,
      // which the import does not read: the primitive's own symbol reaches
      // the untextured DefaultMaterial.
      {"cube", cube_obj, 0},
      {"tetra", tetra_obj, 0},
  };
  for (const auto& r : rows) {
    const std::string obj = (folder.path / (r.name + ".obj")).string();
    const std::string dae = (folder.path / (r.name + ".dae")).string();
    std::ofstream(obj) << r.obj;
    ASSERT_NE(run("assimp export " + obj + " " + dae + " -fcollada 2>&1").find("wrote output file"),
              std::string::npos)
        << r.name;
    const long faces = count_after(run("assimp info " + dae + " 2>/dev/null"), "Faces:");
    const std::string counts = run("/usr/bin/python3 " + script_folder + "dae_counts.py " + dae);
    const long points = count_after(counts, "points "), triangles = count_after(counts, "triangles ");
    ASSERT_GT(faces, 0) << r.name;
    // The two outside readers have to agree with each other before their count is used to judge
    // the import.
    EXPECT_EQ(triangles, faces) << r.name;

    collada_model model;
    std::string error;
    ASSERT_EQ(convert_file(dae, model, error), 0) << r.name << ": " << error;
    EXPECT_EQ(long(model.points.size()), points) << r.name;
    EXPECT_EQ(long(model.triangles.size()), faces) << r.name;

    // The texture beside the file is found although the current folder is
    // elsewhere.
    ASSERT_NE(fs::current_path(), folder.path);
    meshed_model m;
    texture_shelf shelf;
    std::vector<meshed_texture_key> keys;
    ASSERT_EQ(import_collada_file(m, dae, shelf.store(), keys, error), 0) << r.name << ": " << error;
    EXPECT_EQ(meshed_point_count(m), points) << r.name;
    EXPECT_EQ(keys.size(), r.textures) << r.name;
    EXPECT_EQ(shelf.stored.size(), r.textures) << r.name;
    std::vector<uint8_t> blob;
    ASSERT_EQ(meshed_save_blob(m, blob), 0) << r.name;
    EXPECT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size()))) << r.name;
  }
}

// The script writes a skinned grid and prints its counts, followed by the heaviest joint of each
// grid position. The test checks the converted skin against that list, then imports the file with
// its one texture, and last tries a file with its joints in the wrong order.
TEST(ColladaFiles, PycolladaSkinsOntoAvatarJoints) {
  temp_folder folder("collada_skinned_files");
  const std::string dae = (folder.path / "skinned.dae").string();
  ASSERT_EQ(std::system(("convert -size 8x8 xc:green " + (folder.path / "wood.png").string()).c_str()), 0);
  const std::string out = run("/usr/bin/python3 " + script_folder + "dae_skinned_fixture.py " + dae +
                              " 6 8 mPelvis mSpine1 mSpine2 mSpine3 mSpine4 mChest mNeck mHead 2>&1");
  const long points = count_after(out, "points "), triangles = count_after(out, "triangles ");
  ASSERT_GT(points, 0) << out;
  // Skips the first line, which holds the counts; the joint names follow, one for each point.
  std::istringstream heaviest(out.substr(out.find('\n') + 1));

  collada_model model;
  std::string error;
  ASSERT_EQ(convert_file(dae, model, error), 0) << error;
  ASSERT_EQ(long(model.points.size()), points);
  EXPECT_EQ(long(model.triangles.size()), triangles);
  EXPECT_EQ(model.joints.size(), 8u);
  std::vector<std::string> by_position(static_cast<size_t>(points));
  for (std::string& name : by_position) heaviest >> name;
  for (const import_point& p : model.points) {
    // The file's (0.1 i, 0, 0.1 j), with Y up, is (0.1 i, 0, -0.1 j) in the model.
    EXPECT_EQ(p.position[1], 0.0f);
    // Turns a point back into its place in the printed list, i + 7j, since a row has 7 points.
    // With i = 2 and j = 3 the point is (0.2, 0, -0.3), and 2 - (-3) * 7 = 23. Rounding absorbs
    // the inexact tenths, and a negative result would become a huge size_t that the next check
    // rejects.
    const size_t position = size_t(std::lround(p.position[0] * 10) - std::lround(p.position[2] * 10) * 7);
    ASSERT_LT(position, by_position.size());
    // The first bone slot must hold the joint with the largest weight, whatever order the file
    // lists them in.
    EXPECT_EQ(bone_name_table[p.skin.bones[0]], by_position[position]);
    float sum = 0;
    for (float w : p.skin.weights) {
      EXPECT_TRUE(w >= 0.0f && w <= 1.0f);
      sum += w;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }

  meshed_model m;
  texture_shelf shelf;
  std::vector<meshed_texture_key> keys;
  ASSERT_EQ(import_collada_file(m, dae, shelf.store(), keys, error), 0) << error;
  EXPECT_EQ(meshed_point_count(m), points);
  ASSERT_EQ(keys.size(), 1u);
  // The material must refer to the texture by the same key under which the import stored its
  // bytes.
  EXPECT_EQ(meshed_get_material(m, 0).keys[0], keys[0]);
  EXPECT_EQ(shelf.stored.count(keys[0]), 1u);
  std::vector<uint8_t> blob;
  ASSERT_EQ(meshed_save_blob(m, blob), 0);
  EXPECT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size())));

  // Joints out of the skeleton's order are refused.
  const std::string reversed = (folder.path / "reversed.dae").string();
  // Here mSpine1 is listed before mPelvis, the reverse of their order in the file accepted above.
  run("/usr/bin/python3 " + script_folder + "dae_skinned_fixture.py " + reversed + " 2 2 mSpine1 mPelvis");
  EXPECT_EQ(convert_file(reversed, model, error), -1);
  EXPECT_EQ(error, "bad cbone hierarchic order");
}

}  // namespace
}  // namespace tavrin
