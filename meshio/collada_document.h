// meshio/collada_document.h: the elements of a COLLADA 1.4 file that the
// importer uses, read into memory.
//
// load_collada_document reads a .dae file through the XML reader
// (meshio/xml_reader.h) into a collada_document: the up axis, images,
// effects, materials, mesh geometries, skin controllers and visual scenes
// with their node trees. Elements not named here are skipped with their
// content and unnamed attributes are ignored; element and attribute names
// are compared without regard to case. The converter
// (meshio/collada_import.h) turns the document into the mesh model.
//
// Texts are the bytes as read. A reference is an attribute value with one
// leading '#' removed. Lists keep document order. Errors are one short
// English text, with the XML position prefix where the file is at fault;
// reading stops at the first. Number parsing never depends on the locale.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meshio/xml_reader.h"

namespace tavrin {

enum collada_up_axis : uint32_t { collada_x_up = 0, collada_y_up = 1, collada_z_up = 2 };

struct collada_image {
  std::string id, file;
};

struct collada_effect {
  std::string id, image;
};

struct collada_material {
  std::string id, effect;
};

struct collada_source {
  std::string id;
  std::optional<std::vector<float>> floats;
  std::optional<std::vector<std::string>> names;
};

struct collada_input {
  std::optional<std::string> vertices_id;  // on a vertices element's first input
  uint32_t offset = 0;
  std::string semantic, source;
};

struct collada_primitive {
  std::string material;
  std::vector<collada_input> inputs;
  uint32_t input_count = 0;
  uint32_t stride = 0;
  std::optional<std::vector<int32_t>> vcount;  // corners per polygon
  std::optional<std::vector<int32_t>> p;       // the index list
};

struct collada_geometry {
  std::string id;
  std::vector<collada_source> sources;
  std::vector<collada_input> vertices_inputs;
  std::vector<collada_primitive> primitives;
};

struct collada_controller {
  std::string id;
  std::string skin_source;
  std::optional<std::vector<float>> bind_shape_matrix;
  std::vector<collada_source> sources;
  std::vector<collada_input> joints_inputs, vertex_weights_inputs;
  std::optional<std::vector<int32_t>> vcount, v;
};

// Nodes of a visual scene sit in one list in document order; a node names
// its children by their places in that list, so trees of any depth are
// held and walked without recursion.
struct collada_node {
  std::string id, type;
  std::optional<std::vector<float>> matrix;
  std::vector<std::string> geometry_references;
  std::optional<std::string> controller_reference;
  std::vector<uint32_t> children;
};

struct collada_visual_scene {
  std::vector<collada_node> nodes;
  std::vector<uint32_t> roots;
};

struct collada_document {
  std::vector<collada_image> images;
  std::vector<collada_effect> effects;
  std::vector<collada_material> materials;
  std::vector<collada_geometry> geometries;
  std::vector<collada_controller> controllers;
  std::vector<collada_visual_scene> visual_scenes;
  uint32_t up_axis = collada_z_up;
};

// The import's error text is at most this many bytes.
inline constexpr size_t collada_error_size = 100;
// A node's or a skin's matrix: 4 x 4 floats.
inline constexpr size_t collada_matrix_values = 16;

// Stores the error text, cut to fit the import's error field; gives -1.
inline int collada_failure(std::string& error, std::string text) {
  error = std::move(text);
  if (error.size() >= collada_error_size) error.resize(collada_error_size - 1);
  return -1;
}

int load_collada_document(collada_document& d, std::string_view path, std::string& error);
// The same over a file's bytes in memory.
int load_collada_memory(collada_document& d, std::string_view bytes, std::string& error);
int read_collada_file(collada_document& d, std::string_view path, std::string& error);
void free_collada_document(collada_document& d);
int read_collada_document(xml_reader& r, collada_document& d, std::string& error);

// The element readers: each is called when get_xml_element has returned
// its element (attributes pending) and returns with it still open.
int read_collada_image(xml_reader& r, collada_image& out, std::string& error);
int read_collada_effect(xml_reader& r, collada_effect& out, std::string& error);
int read_collada_material(xml_reader& r, collada_material& out, std::string& error);
int read_collada_geometry(xml_reader& r, collada_geometry& out, std::string& error);
// 0 with a skin controller in `out`, 1 for a morph controller (not kept).
int read_collada_controller(xml_reader& r, collada_controller& out, std::string& error);
int read_collada_visual_scene(xml_reader& r, collada_visual_scene& out, std::string& error);
// A node's own attributes; its children are read by the visual scene.
int read_collada_node(xml_reader& r, collada_node& out, std::string& error);
int read_collada_source(xml_reader& r, collada_source& out, std::string& error);
int read_collada_vertices(xml_reader& r, collada_geometry& g, std::string& error);
int read_collada_input(xml_reader& r, collada_input& out, std::string& error);
// kind 0 triangles and polylist, 1 polygons.
int read_collada_primitive(xml_reader& r, int kind, collada_primitive& out, std::string& error);
int read_collada_joints(xml_reader& r, collada_controller& c, std::string& error);
int read_collada_vertex_weights(xml_reader& r, collada_controller& c, std::string& error);

// The 1-based place in `names` of the next child whose name is there
// (others are skipped whole), 0 when no child is left, -1 on an error.
int find_collada_child(xml_reader& r, std::initializer_list<std::string_view> names, std::string& error);

// Lists from whitespace-separated tokens; none when a token is bad.
std::optional<std::vector<float>> parse_float_list(std::string_view text);
std::optional<std::vector<int32_t>> parse_int_list(std::string_view text);
std::optional<std::vector<std::string>> parse_name_list(std::string_view text);

// "line %d col %d : " and the message, cut to the error text's size.
void collada_error(const xml_reader& r, std::string_view message, std::string& error);
// An attribute value as a reference: one leading '#' removed.
std::string collada_reference(std::string_view value);

}  // namespace tavrin
