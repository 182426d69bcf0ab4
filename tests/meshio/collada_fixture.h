// tests/meshio/collada_fixture.h: small .dae texts built from parts, and
// their conversion into a collada_model.
#pragma once
#include <string>

#include "meshio/collada_import.h"

namespace tavrin {

// The libraries text goes in as given, so a caller can pass broken or unusual elements. An empty
// up_axis leaves the element out altogether, which lets a test see the reader's default axis.
inline std::string dae_document(const std::string& libraries, const std::string& up_axis = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<asset><contributor><author>tests</author></contributor>" +
         (up_axis.empty() ? std::string() : "<up_axis>" + up_axis + "</up_axis>") + "</asset>\n" + libraries +
         "</COLLADA>\n";
}

// A mesh geometry: sources <id>-pos and <id>-uv (when texcoords is not
// empty), vertices <id>-vtx, and the primitives as given.
inline std::string dae_mesh(const std::string& id, const std::string& positions, const std::string& texcoords,
                            const std::string& primitives) {
  // Part names derive from the id and are what dae_primitive refers to: "g" gives g-pos, g-uv and
  // g-vtx.
  std::string g = "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>";
  g += "<source id=\"" + id + "-pos\"><float_array id=\"" + id + "-pos-array\">" + positions +
       "</float_array><technique_common><accessor source=\"#" + id +
       "-pos-array\" stride=\"3\"><param name=\"X\" type=\"float\"/></accessor></technique_common></source>";
  if (!texcoords.empty())
    g += "<source id=\"" + id + "-uv\"><float_array id=\"" + id + "-uv-array\">" + texcoords +
         "</float_array></source>";
  // VERTEX inputs name this element, which passes them on to the position source.
  g += "<vertices id=\"" + id + "-vtx\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>";
  return g + primitives + "</mesh></geometry>";
}

// A primitive over dae_mesh's sources: VERTEX at offset 0, TEXCOORD at 1
// when `uv`.
inline std::string dae_primitive(const std::string& element, const std::string& id, const std::string& p, bool uv,
                                 const std::string& material = "", const std::string& vcount = "") {
  // The count attribute stays 1 whatever p holds, so a test built on this expects the number of
  // polygons to come from p and vcount.
  std::string t = "<" + element + (material.empty() ? "" : " material=\"" + material + "\"") + " count=\"1\">";
  t += "<input semantic=\"VERTEX\" source=\"#" + id + "-vtx\" offset=\"0\"/>";
  // With uv, p holds two indices per corner: "0 0 1 1 2 2" is three corners, not six.
  if (uv) t += "<input semantic=\"TEXCOORD\" source=\"#" + id + "-uv\" offset=\"1\" set=\"0\"/>";
  if (!vcount.empty()) t += "<vcount>" + vcount + "</vcount>";
  return t + "<p>" + p + "</p></" + element + ">";
}

// The kind completes the tag name at both ends, as in "geometries" for library_geometries.
inline std::string dae_library(const std::string& kind, const std::string& content) {
  return "<library_" + kind + ">" + content + "</library_" + kind + ">\n";
}

// An empty matrix writes no element, which differs from an empty one. Child nodes and instances
// both go in through inner.
inline std::string dae_node(const std::string& id, const std::string& inner, const std::string& matrix = "",
                            const std::string& type = "NODE") {
  return "<node id=\"" + id + "\" name=\"" + id + "\" type=\"" + type + "\">" +
         (matrix.empty() ? std::string() : "<matrix sid=\"transform\">" + matrix + "</matrix>") + inner + "</node>";
}

inline std::string dae_instance(const std::string& geometry) {
  return "<instance_geometry url=\"#" + geometry + "\"><bind_material><technique_common/></bind_material>"
         "</instance_geometry>";
}

inline std::string dae_scene(const std::string& nodes) {
  return dae_library("visual_scenes", "<visual_scene id=\"Scene\" name=\"Scene\">" + nodes + "</visual_scene>");
}

// The matrix is written row by row, so the offsets are the 4th, 8th and 12th of its 16 values.
inline std::string dae_translation(float x, float y, float z) {
  return "1 0 0 " + std::to_string(x) + " 0 1 0 " + std::to_string(y) + " 0 0 1 " + std::to_string(z) + " 0 0 0 1";
}

// Reads and converts a document: 0, or -1 with the error.
inline int convert_dae(const std::string& text, collada_model& model, std::string& error) {
  collada_document d;
  // A reading error returns before conversion, so the model is then untouched and the error is the
  // reader's.
  if (load_collada_memory(d, text, error) < 0) return -1;
  return convert_collada_document(error, model, d);
}

}  // namespace tavrin
