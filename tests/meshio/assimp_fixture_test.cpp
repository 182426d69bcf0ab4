/*
 * Checks the GLB reader against files that assimp produces while the test runs. Each source text
 * is written to a temporary file, exported to GLB by the assimp command and first passed to
 * tinygltf, so a bad export is not blamed on the reader. The vertex and face counts printed by
 * assimp info are then compared with the points and triangles of the model that gltf_read_glb
 * fills. The assimp program must be installed, or the test fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "meshio/gltf_model.h"
#include "tests/meshio/gltf_fixture.h"

namespace tavrin {
namespace {

// An OBJ cube with texture coordinates and two materials, and a COLLADA
// tetrahedron under a translated node.
const char* const cube_obj =
    "mtllib cube.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl red\n"
    "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
    "usemtl blue\n"
    "f 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\n";
// The cube's mtllib line refers to this text as cube.mtl, so it has to be written under that name
// beside the OBJ.
const char* const cube_mtl = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";
const char* const tetra_dae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries>
    <geometry id="tetra"><mesh>
      <source id="tetra-pos"><float_array id="tetra-pos-array" count="12">0 0 0 1 0 0 0 1 0 0 0 1</float_array>
        <technique_common><accessor source="#tetra-pos-array" count="4" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="tetra-vtx"><input semantic="POSITION" source="#tetra-pos"/></vertices>
      <triangles count="4"><input semantic="VERTEX" source="#tetra-vtx" offset="0"/>
        <p>0 2 1 0 1 3 0 3 2 1 2 3</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="scene">
    <node id="n"><translate>1 2 3</translate><instance_geometry url="#tetra"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

// Returns what the command prints to standard output; errors appear only if the command redirects
// them. The exit status is dropped, so callers judge success by the text. A pipe that cannot be
// opened gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Reads the number after the first "label:", with strtol skipping the padding. A missing label
// gives -1 and a label without a number gives 0, so the check for faces above 0 catches both.
long count_of(const std::string& info, const std::string& label) {
  const size_t at = info.find(label + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(info.c_str() + at + label.size() + 1, nullptr, 10);
}

TEST(GltfAssimpFixtures, CountsEqualAssimpInfo) {
  struct row { std::string name, source, text; };
  const row rows[] = {{"cube", "cube.obj", cube_obj}, {"tetra", "tetra.dae", tetra_dae}};
  std::ofstream(gltf_temp_path("cube.mtl")) << cube_mtl;
  for (const row& r : rows) {
    const std::string source = gltf_temp_path(r.source), glb = gltf_temp_path(r.name + "_assimp.glb");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // assimp opens the file.
    std::ofstream(source) << r.text;
    ASSERT_NE(run("assimp export " + source + " " + glb + " -fglb2 2>&1").find("wrote output file"), std::string::npos)
        << r.name;
    ASSERT_TRUE(tinygltf_accepts(glb)) << r.name;
    const std::string info = run("assimp info " + glb + " 2>/dev/null");
    const long vertices = count_of(info, "Vertices"), faces = count_of(info, "Faces");
    ASSERT_GT(faces, 0) << info;
    gltf_model model;
    std::string error;
    ASSERT_EQ(gltf_read_glb(glb, model, error), 0) << r.name << ": " << error;
    EXPECT_EQ(long(model.points.size()), vertices) << r.name;
    EXPECT_EQ(long(model.triangles.size()), faces) << r.name;
  }
}

}  // namespace
}  // namespace tavrin
