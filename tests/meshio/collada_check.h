// tests/meshio/collada_check.h: a written COLLADA file checked by other
// readers: the COLLADA 1.4.1 schema (through xmllint, with a local
// stand-in for the XML namespace schema it imports, so nothing is fetched),
// pycollada and assimp, each asked for the triangle count.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "meshio/export_job.h"
#include "meshio/export_mesh_reader.h"
#include "tests/meshio/export_fixture.h"

namespace tavrin {

inline constexpr const char* collada_schema_file = "/usr/lib/opencollada/collada_schema_1_4_1.xsd";

// The triangles the writers produce for the job's loaded parts that pass
// the check.
inline size_t count_written_triangles(const export_job& job) {
  size_t triangles = 0;
  for (size_t i = 0; i < job.parts.size(); ++i) {
    const std::vector<uint8_t>* blob = loaded_part_mesh(job, i);
    if (blob == nullptr) continue;
    export_mesh_reader reader;
    if (!reader.open(blob->data(), uint32_t(blob->size()), false)) continue;
    std::vector<export_corner> corners;
    for (size_t g = 0; g < reader.group_count(); ++g) reader.triangulate_group(g, corners);
    triangles += corners.size() / 3;
  }
  return triangles;
}

// Copies the schema into `folder`, pointing its import at a local file.
inline std::string local_collada_schema(const std::string& folder) {
  std::ifstream in(collada_schema_file);
  EXPECT_TRUE(in.good()) << "the COLLADA schema of opencollada-tools is missing";
  std::stringstream text;
  text << in.rdbuf();
  std::string schema = text.str();
  const std::string remote = "schemaLocation=\"http://www.w3.org/2001/03/xml.xsd\"";
  const size_t at = schema.find(remote);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) schema.replace(at, remote.size(), "schemaLocation=\"xml.xsd\"");
  std::ofstream(folder + "/xml.xsd")
      << "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
         " targetNamespace=\"http://www.w3.org/XML/1998/namespace\">\n"
         " <xs:attribute name=\"base\" type=\"xs:anyURI\"/>\n <xs:attribute name=\"lang\" type=\"xs:language\"/>\n"
         "</xs:schema>\n";
  const std::string path = folder + "/collada_schema_1_4_1.xsd";
  std::ofstream(path) << schema;
  return path;
}

inline void expect_valid_collada(const std::string& path, const std::string& folder, size_t triangles) {
  const std::string schema = local_collada_schema(folder);
  const std::string lint =
      command_output("xmllint --nonet --noout --schema '" + schema + "' '" + path + "' 2>&1");
  EXPECT_NE(lint.find(" validates"), std::string::npos) << lint;
  const std::string count = command_output(
      "/usr/bin/python3 -c 'import collada, sys\n"
      "d = collada.Collada(sys.argv[1], ignore=[collada.DaeUnsupportedError])\n"
      "print(sum(len(p) for g in d.geometries for p in g.primitives))' '" +
      path + "' 2>&1");
  EXPECT_EQ(count, std::to_string(triangles) + "\n");
  const std::string info = command_output("assimp info '" + path + "' 2>&1");
  EXPECT_EQ(assimp_info_field(info, "Faces:"), std::to_string(triangles)) << info;
}

}  // namespace tavrin
