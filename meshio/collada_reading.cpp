// meshio/collada_reading.cpp: a .dae file into a collada_document.
#include <charconv>
#include <functional>

#include "meshio/collada_document.h"

namespace tavrin {

namespace {

// Turns the XML of a .dae file into the records of a collada_document by pulling one element at a
// time from an xml_reader. The root loop hands each library to read_library_of, which runs a
// record reader on each child of the wanted kind and appends the finished record. A record reader
// starts with its element open, takes attributes, then children, and leaves that element open for
// its caller to close; the text and list readers close theirs themselves. A failure is -1 with the
// text in error, and it travels straight up to the load functions, which then empty the document.
constexpr size_t element_name_size = 256;
constexpr size_t attribute_name_size = 256;
constexpr size_t node_attribute_name_size = 1024;
constexpr size_t attribute_value_size = 1024;
// Applies to elements closed through close_element, such as up_axis or init_from; number lists and
// skipped elements are read into a std::string instead.
constexpr size_t own_text_size = 1024;

void cut_error(std::string& error) {
  if (error.size() >= collada_error_size) error.resize(collada_error_size - 1);
}

int xml_failure(const xml_reader& r, std::string& error) {
  char text[collada_error_size];
  get_xml_error(r, text);
  error = xml_buffer_text(text);
  cut_error(error);
  return -1;
}

int fail(const xml_reader& r, std::string_view message, std::string& error) {
  collada_error(r, message, error);
  return -1;
}

// Tags and attribute names are compared through here, so VCOUNT and vcount are the same element.
bool named(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

// Closes the current element, whose own text must fit 1,024 bytes.
int close_element(xml_reader& r, std::string& error, std::string* text = nullptr) {
  char value[own_text_size];
  if (get_xml_end_element(r, value) < 0) return xml_failure(r, error);
  if (text) *text = xml_buffer_text(value);
  return 0;
}

// Reads the current element's text whole and closes the element.
int read_whole_text(xml_reader& r, std::string& text, std::string& error) {
  if (get_xml_end_element(r, text) < 0) return xml_failure(r, error);
  return 0;
}

using attribute_visit = std::function<void(std::string_view name, std::string_view value)>;

// The views given to visit point into buffers that the next round overwrites, so a visitor must
// copy what it keeps. The loop ends at 1, the reader's sign that no attribute is left.
int read_attributes(xml_reader& r, size_t name_size, const attribute_visit& visit, std::string& error) {
  std::vector<char> name(name_size);
  char value[attribute_value_size];
  for (;;) {
    const int rc = get_xml_attribute(r, name, value);
    if (rc < 0) return xml_failure(r, error);
    if (rc == 1) return 0;
    visit(xml_buffer_text(name), xml_buffer_text(value));
  }
}

// The id attribute of the current element.
int read_id(xml_reader& r, std::string& id, std::string& error) {
  return read_attributes(
      r, attribute_name_size,
      [&](std::string_view name, std::string_view value) {
        if (named(name, "id")) id = value;
      },
      error);
}

// The value of one attribute as a reference, for each such attribute.
int read_reference(xml_reader& r, std::string_view attribute, const std::function<void(std::string)>& take,
                   std::string& error) {
  return read_attributes(
      r, attribute_name_size,
      [&](std::string_view name, std::string_view value) {
        if (named(name, attribute)) take(collada_reference(value));
      },
      error);
}

// Runs `read` on every child named `name` and closes each; other children
// are skipped.
int for_each_child(xml_reader& r, std::string_view name, const std::function<int()>& read, std::string& error) {
  for (;;) {
    // A match leaves the child open, and the close after read relies on read leaving it so: a
    // callback that closed the child itself would make that close hit the parent.
    const int k = find_collada_child(r, {name}, error);
    if (k <= 0) return k;
    if (read() < 0 || close_element(r, error) < 0) return -1;
  }
}

int read_list_text(xml_reader& r, std::string& text, std::string& error) { return read_whole_text(r, text, error); }

// Reading the text closes the element, so callers go on without close_element; a second close
// would end the parent.
int read_float_list(xml_reader& r, std::optional<std::vector<float>>& out, std::string& error) {
  std::string text;
  if (read_list_text(r, text, error) < 0) return -1;
  out = parse_float_list(text);
  return out ? 0 : fail(r, "bad float list", error);
}

int read_int_list(xml_reader& r, std::optional<std::vector<int32_t>>& out, std::string& error) {
  std::string text;
  if (read_list_text(r, text, error) < 0) return -1;
  out = parse_int_list(text);
  return out ? 0 : fail(r, "bad int list", error);
}

int read_asset(xml_reader& r, collada_document& d, std::string& error) {
  for (;;) {
    char name[element_name_size];
    const int rc = get_xml_element(r, name);
    if (rc < 0) return xml_failure(r, error);
    if (rc == 1) return 0;
    std::string text;
    // Each child is closed before its name is looked at, since the text arrives only with the end
    // of the element.
    if (close_element(r, error, &text) < 0) return -1;
    if (!named(xml_buffer_text(name), "up_axis")) continue;
    if (named(text, "X_UP")) d.up_axis = collada_x_up;
    if (named(text, "Y_UP")) d.up_axis = collada_y_up;
  }
}

// Each child of a library named `kind` goes to `read`; every child is
// closed.
int read_library(xml_reader& r, std::string_view kind, const std::function<int()>& read, std::string& error) {
  for (;;) {
    char name[element_name_size];
    const int rc = get_xml_element(r, name);
    if (rc < 0) return xml_failure(r, error);
    if (rc == 1) return 0;
    if (named(xml_buffer_text(name), kind) && read() < 0) return -1;
    if (close_element(r, error) < 0) return -1;
  }
}

template <typename T, typename Reader>
int read_library_of(xml_reader& r, std::string_view kind, std::vector<T>& list, Reader reader, std::string& error) {
  return read_library(
      r, kind,
      [&] {
        T record;
        const int rc = reader(r, record, error);
        // A reader returns 1 for an element to be dropped, as read_collada_controller does for a
        // morph: nothing is appended and the library goes on. Only a negative result stops it.
        if (rc == 0) list.push_back(std::move(record));
        return rc < 0 ? -1 : 0;
      },
      error);
}

int read_root_child(xml_reader& r, std::string_view name, collada_document& d, std::string& error) {
  if (named(name, "asset")) return read_asset(r, d, error);
  if (named(name, "library_images")) return read_library_of(r, "image", d.images, read_collada_image, error);
  if (named(name, "library_effects")) return read_library_of(r, "effect", d.effects, read_collada_effect, error);
  if (named(name, "library_materials"))
    return read_library_of(r, "material", d.materials, read_collada_material, error);
  if (named(name, "library_geometries"))
    return read_library_of(r, "geometry", d.geometries, read_collada_geometry, error);
  if (named(name, "library_controllers"))
    return read_library_of(r, "controller", d.controllers, read_collada_controller, error);
  if (named(name, "library_visual_scenes"))
    return read_library_of(r, "visual_scene", d.visual_scenes, read_collada_visual_scene, error);
  return 0;
}

// The first child must be `tag`.
int expect_first_child(xml_reader& r, std::string_view tag, std::string_view message, std::string& name_read,
                       std::string& error) {
  char name[element_name_size];
  const int rc = get_xml_element(r, name);
  if (rc < 0) return xml_failure(r, error);
  name_read = rc == 0 ? std::string(xml_buffer_text(name)) : std::string();
  // An empty tag accepts any child, but there still has to be one. The child stays open for the
  // caller.
  if (rc == 1 || (!tag.empty() && !named(name_read, tag))) return fail(r, message, error);
  return 0;
}

int read_mesh(xml_reader& r, collada_geometry& g, std::string& error) {
  for (;;) {
    // The places follow this list from 1: source 1, vertices 2, polylist 3, triangles 4, polygons
    // 5. A change of order here must be matched in the tests below.
    const int k = find_collada_child(r, {"source", "vertices", "polylist", "triangles", "polygons"}, error);
    if (k <= 0) return k;
    int rc = 0;
    if (k == 1) {
      collada_source s;
      rc = read_collada_source(r, s, error);
      if (rc == 0) g.sources.push_back(std::move(s));
    } else if (k == 2) {
      rc = read_collada_vertices(r, g, error);
    } else {
      collada_primitive p;
      // Kind 1 is polygons alone, where one p is one polygon; polylist and triangles share kind 0.
      rc = read_collada_primitive(r, k == 5 ? 1 : 0, p, error);
      if (rc == 0) g.primitives.push_back(std::move(p));
    }
    if (rc < 0 || close_element(r, error) < 0) return -1;
  }
}

void add_to_sum(uint64_t& sum, const std::vector<int32_t>& list) {
  for (int32_t v : list) sum += uint64_t(int64_t(v));
}

// One p of a polygons element: its corner count joins the vcount list.
int add_polygon(xml_reader& r, collada_primitive& p, uint64_t stride, size_t count, uint64_t& sum,
                std::string& error) {
  // The stride comes from the inputs read so far, so zero means that p came before them.
  if (stride == 0) return fail(r, "invalid offset", error);
  const uint64_t n = count / stride;
  // With stride 3, 12 indices make 4 corners; 10 fail because 3 corners use only 9, and 6 fail
  // because 2 corners are no polygon.
  if (n < 3 || n * stride != count) return fail(r, "invalid v list length", error);
  if (!p.vcount) p.vcount.emplace();
  p.vcount->push_back(int32_t(n));
  sum += n;
  return 0;
}

int finish_primitive(xml_reader& r, collada_primitive& p, uint64_t stride, uint64_t sum, std::string& error) {
  // The stride is the highest offset plus one and may not exceed the number of inputs. Offsets 0,
  // 1 and 2 give 3 and pass, two inputs sharing offset 0 give 1 and pass, but offsets 0 and 2
  // alone give 3 for two inputs and are refused.
  if (stride == 0 || stride > p.input_count) return fail(r, "invalid offset", error);
  if (!p.p) return fail(r, "missing <p>", error);
  p.stride = uint32_t(stride);
  const uint64_t count = p.p->size();
  // With vcount 4 3 and stride 2 the total is 7, so p must hold 14 indices. Without a vcount the
  // total is the number of whole corners in p, and the product below then catches a remainder.
  const uint64_t total = p.vcount ? sum : count / stride;
  if (total * stride != count) return fail(r, "invalid v list length", error);
  // A primitive without counts is taken as triangles and given a list, so a finished primitive has
  // a vcount whatever its kind: 18 indices at stride 3 are 6 corners, giving 3 3.
  if (!p.vcount) {
    if (total % 3 != 0) return fail(r, "v list length must be mult3", error);
    p.vcount.emplace(size_t(total / 3), 3);
  }
  return 0;
}

int read_joints(xml_reader& r, collada_controller& c, std::string& error) {
  return for_each_child(
      r, "input",
      [&] {
        collada_input in;
        if (read_collada_input(r, in, error) < 0) return -1;
        c.joints_inputs.push_back(std::move(in));
        return 0;
      },
      error);
}

int read_skin(xml_reader& r, collada_controller& c, std::string& error) {
  if (read_reference(r, "source", [&](std::string v) { c.skin_source = std::move(v); }, error) < 0) return -1;
  for (;;) {
    const int k = find_collada_child(r, {"bind_shape_matrix", "source", "joints", "vertex_weights"}, error);
    if (k <= 0) return k;
    if (k == 1) {
      if (c.bind_shape_matrix) return fail(r, "duplicate bind_shape_matrix", error);
      if (read_float_list(r, c.bind_shape_matrix, error) < 0) return -1;
      // read_float_list has already closed the matrix, so the close at the foot of the loop must
      // be skipped.
      continue;
    }
    int rc = 0;
    if (k == 2) {
      collada_source s;
      rc = read_collada_source(r, s, error);
      if (rc == 0) c.sources.push_back(std::move(s));
    } else if (k == 3) {
      rc = read_collada_joints(r, c, error);
    } else {
      rc = read_collada_vertex_weights(r, c, error);
    }
    if (rc < 0 || close_element(r, error) < 0) return -1;
  }
}

// A node's child elements, the nodes among them read in a loop over the
// open nodes rather than by recursion.
int read_node_child(xml_reader& r, collada_visual_scene& s, std::vector<uint32_t>& open, int k, std::string& error) {
  // Kept as an index, because the push_back below can move the nodes and a reference to the
  // current one would dangle.
  const uint32_t current = open.back();
  if (k == 1) return read_float_list(r, s.nodes[current].matrix, error);
  if (k == 2) {
    if (read_reference(r, "url", [&](std::string v) { s.nodes[current].geometry_references.push_back(std::move(v)); },
                       error) < 0)
      return -1;
    return close_element(r, error);
  }
  if (k == 3) {
    if (read_reference(r, "url", [&](std::string v) { s.nodes[current].controller_reference = std::move(v); },
                       error) < 0)
      return -1;
    return close_element(r, error);
  }
  collada_node child;
  if (read_collada_node(r, child, error) < 0) return -1;
  // The child is appended after its parent, so its index is the higher of the two. Its element
  // stays open and becomes the top of the stack, so that its own children are read next.
  const uint32_t index = uint32_t(s.nodes.size());
  s.nodes.push_back(std::move(child));
  s.nodes[current].children.push_back(index);
  open.push_back(index);
  return 0;
}

}  // namespace

void collada_error(const xml_reader& r, std::string_view message, std::string& error) {
  char prefix[collada_error_size];
  get_xml_error(r, prefix);
  error = xml_buffer_text(prefix);
  // An error recorded by the reader keeps its own text.
  if (r.error_flag == 0) error += message;
  cut_error(error);
}

std::string collada_reference(std::string_view value) {
  // "#body-mesh" becomes "body-mesh", the form in which ids are stored; a value without the sign
  // is kept whole.
  if (!value.empty() && value[0] == '#') value.remove_prefix(1);
  return std::string(value);
}

// Returns the place of the match in names, counted from 1, with the child left open; 0 when the
// parent has no more children; -1 on failure. Children of other names are closed and passed over.
int find_collada_child(xml_reader& r, std::initializer_list<std::string_view> names, std::string& error) {
  for (;;) {
    char name[element_name_size];
    const int rc = get_xml_element(r, name);
    if (rc < 0) return xml_failure(r, error);
    if (rc == 1) return 0;
    int place = 1;
    for (std::string_view n : names) {
      if (named(xml_buffer_text(name), n)) return place;
      ++place;
    }
    // A std::string rather than a fixed buffer, so long text in an element the import does not use
    // is no failure.
    std::string skipped;
    if (get_xml_end_element(r, skipped) < 0) return xml_failure(r, error);
  }
}

int read_collada_document(xml_reader& r, collada_document& d, std::string& error) {
  // Set before the children are read, so a file without an asset, or with an up_axis other than
  // X_UP and Y_UP, keeps it.
  d.up_axis = collada_z_up;
  char expect_error[collada_error_size];
  if (expect_xml_tag(r, "COLLADA", expect_error) < 0) {
    error = xml_buffer_text(expect_error);
    cut_error(error);
    return -1;
  }
  for (;;) {
    char name[element_name_size];
    const int rc = get_xml_element(r, name);
    if (rc < 0) return xml_failure(r, error);
    if (rc == 1) break;
    if (read_root_child(r, xml_buffer_text(name), d, error) < 0) return -1;
    if (close_element(r, error) < 0) return -1;
  }
  return close_element(r, error);
}

int read_collada_image(xml_reader& r, collada_image& out, std::string& error) {
  if (read_id(r, out.id, error) < 0) return -1;
  std::string name;
  if (expect_first_child(r, "init_from", "tag init_from expected", name, error) < 0) return -1;
  return close_element(r, error, &out.file);
}

int read_collada_effect(xml_reader& r, collada_effect& out, std::string& error) {
  if (read_id(r, out.id, error) < 0) return -1;
  const auto init_from = [&] { return close_element(r, error, &out.image) < 0 ? -1 : 1; };
  // init_from closes itself; the wrapper below keeps for_each_child's close
  // for the levels above it.
  const auto surface = [&] {
    for (;;) {
      const int k = find_collada_child(r, {"init_from"}, error);
      if (k <= 0) return k;
      if (init_from() < 0) return -1;
    }
  };
  const auto newparam = [&] { return for_each_child(r, "surface", surface, error); };
  const auto profile = [&] { return for_each_child(r, "newparam", newparam, error); };
  return for_each_child(r, "profile_COMMON", profile, error);
}

int read_collada_material(xml_reader& r, collada_material& out, std::string& error) {
  if (read_id(r, out.id, error) < 0) return -1;
  return for_each_child(
      r, "instance_effect",
      [&] { return read_reference(r, "url", [&](std::string v) { out.effect = std::move(v); }, error); }, error);
}

int read_collada_geometry(xml_reader& r, collada_geometry& out, std::string& error) {
  if (read_id(r, out.id, error) < 0) return -1;
  std::string name;
  // A geometry whose first child is anything else fails the load; it is not passed over as a morph
  // controller is. The close at the end is for mesh, not for the geometry.
  if (expect_first_child(r, "mesh", "tag mesh expected", name, error) < 0) return -1;
  if (read_mesh(r, out, error) < 0) return -1;
  return close_element(r, error);
}

int read_collada_controller(xml_reader& r, collada_controller& out, std::string& error) {
  if (read_id(r, out.id, error) < 0) return -1;
  std::string name;
  if (expect_first_child(r, "", "tag skin or morph expected", name, error) < 0) return -1;
  if (named(name, "morph")) {
    if (close_element(r, error) < 0) return -1;
    return 1;
  }
  if (!named(name, "skin")) return fail(r, "tag skin or morph expected", error);
  if (read_skin(r, out, error) < 0) return -1;
  return close_element(r, error);
}

int read_collada_visual_scene(xml_reader& r, collada_visual_scene& out, std::string& error) {
  if (read_attributes(r, attribute_name_size, [](std::string_view, std::string_view) {}, error) < 0) return -1;
  // Indices of the nodes whose elements are open, outermost first. For a root A holding B,
  // followed by a root C, nodes becomes A, B, C, roots becomes 0 2 and A's children are 1; the
  // stack goes 0, then 0 1, back to empty, then 2.
  std::vector<uint32_t> open;
  for (;;) {
    const int k = open.empty()
                      ? find_collada_child(r, {"node"}, error)
                      : find_collada_child(r, {"matrix", "instance_geometry", "instance_controller", "node"}, error);
    if (k < 0) return -1;
    // No children are left: with an empty stack the scene itself is done, otherwise the top node
    // is, and closing it goes back to the remaining children of its parent.
    if (k == 0) {
      if (open.empty()) return 0;
      if (close_element(r, error) < 0) return -1;
      open.pop_back();
    } else if (open.empty()) {
      collada_node node;
      if (read_collada_node(r, node, error) < 0) return -1;
      out.roots.push_back(uint32_t(out.nodes.size()));
      open.push_back(uint32_t(out.nodes.size()));
      out.nodes.push_back(std::move(node));
    } else if (read_node_child(r, out, open, k, error) < 0) {
      return -1;
    }
  }
}

int read_collada_node(xml_reader& r, collada_node& out, std::string& error) {
  return read_attributes(
      r, node_attribute_name_size,
      [&](std::string_view name, std::string_view value) {
        if (named(name, "id")) out.id = value;
        if (named(name, "type")) out.type = value;
      },
      error);
}

int read_collada_source(xml_reader& r, collada_source& out, std::string& error) {
  char name[attribute_name_size], value[attribute_value_size];
  const int rc = get_xml_attribute(r, name, value);
  if (rc < 0) return xml_failure(r, error);
  if (rc == 1 || !named(xml_buffer_text(name), "id")) return fail(r, "id expected", error);
  out.id = xml_buffer_text(value);
  std::string child;
  // No tag is asked for, so an array of any kind passes here. One that is neither float_array nor
  // Name_array is read and dropped, leaving the source with just its id. Children after the first
  // are left to the caller's close.
  if (expect_first_child(r, "", "", child, error) < 0) return -1;
  std::string text;
  if (read_list_text(r, text, error) < 0) return -1;
  if (named(child, "float_array")) {
    out.floats = parse_float_list(text);
    if (!out.floats) return fail(r, "bad float list", error);
  } else if (named(child, "Name_array")) {
    out.names = parse_name_list(text);
    if (!out.names) return fail(r, "bad name list", error);
  }
  return 0;
}

int read_collada_vertices(xml_reader& r, collada_geometry& g, std::string& error) {
  std::string id;
  if (read_id(r, id, error) < 0) return -1;
  bool first = true;
  return for_each_child(
      r, "input",
      [&] {
        collada_input in;
        if (read_collada_input(r, in, error) < 0) return -1;
        // The element's id goes on its first input alone, so a vertices element without inputs
        // leaves no trace of its id.
        if (first) in.vertices_id = id;
        first = false;
        g.vertices_inputs.push_back(std::move(in));
        return 0;
      },
      error);
}

int read_collada_input(xml_reader& r, collada_input& out, std::string& error) {
  return read_attributes(
      r, attribute_name_size,
      [&](std::string_view name, std::string_view value) {
        if (named(name, "source")) out.source = collada_reference(value);
        if (named(name, "semantic")) out.semantic = value;
        if (named(name, "offset")) {
          uint32_t offset = 0;
          const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), offset);
          // The whole value must be a number: 2 gives 2, while 2x, -1 or an empty value gives 0.
          out.offset = ec == std::errc() && end == value.data() + value.size() ? offset : 0;
        }
      },
      error);
}

int read_collada_primitive(xml_reader& r, int kind, collada_primitive& out, std::string& error) {
  if (read_attributes(
          r, attribute_name_size,
          [&](std::string_view name, std::string_view value) {
            if (named(name, "material")) out.material = value;
          },
          error) < 0)
    return -1;
  uint64_t stride = 0, sum = 0;
  for (;;) {
    const int k = find_collada_child(r, {"input", "vcount", "p"}, error);
    if (k < 0) return -1;
    if (k == 0) break;
    if (k == 1) {
      collada_input in;
      if (read_collada_input(r, in, error) < 0) return -1;
      // Widened before the addition, so the largest 32-bit offset does not wrap round to a stride
      // of 0.
      stride = std::max<uint64_t>(stride, uint64_t(in.offset) + 1);
      ++out.input_count;
      out.inputs.push_back(std::move(in));
      if (close_element(r, error) < 0) return -1;
    } else if (k == 2) {
      // In a polygons element this also refuses a vcount after the first p, since add_polygon has
      // created the list by then.
      if (out.vcount) return fail(r, "vcount duplicate or misplaced", error);
      if (read_int_list(r, out.vcount, error) < 0) return -1;
      add_to_sum(sum, *out.vcount);
    } else {
      std::optional<std::vector<int32_t>> p;
      if (read_int_list(r, p, error) < 0) return -1;
      // Several p elements are joined into one list; for polygons each also adds its corner count,
      // so the borders between them survive in vcount.
      if (!out.p) out.p.emplace();
      out.p->insert(out.p->end(), p->begin(), p->end());
      if (kind == 1 && add_polygon(r, out, stride, p->size(), sum, error) < 0) return -1;
    }
  }
  return finish_primitive(r, out, stride, sum, error);
}

int read_collada_joints(xml_reader& r, collada_controller& c, std::string& error) { return read_joints(r, c, error); }

int read_collada_vertex_weights(xml_reader& r, collada_controller& c, std::string& error) {
  uint64_t sum = 0;
  for (;;) {
    const int k = find_collada_child(r, {"input", "vcount", "v"}, error);
    if (k <= 0) return k;
    if (k == 1) {
      collada_input in;
      if (read_collada_input(r, in, error) < 0) return -1;
      c.vertex_weights_inputs.push_back(std::move(in));
      if (close_element(r, error) < 0) return -1;
    } else if (k == 2) {
      if (c.vcount) return fail(r, "vcount duplicate or misplaced", error);
      if (read_int_list(r, c.vcount, error) < 0) return -1;
      add_to_sum(sum, *c.vcount);
    } else {
      if (c.v) return fail(r, "v duplicate or misplaced", error);
      if (read_int_list(r, c.v, error) < 0) return -1;
      // v must follow vcount, because its length is checked at once: each influence takes two
      // indices, a joint and a weight, so vcount 2 1 needs 6 entries.
      if (!c.vcount) return fail(r, "missing vcount", error);
      if (uint64_t(c.v->size()) != 2 * sum) return fail(r, "invalid v list length", error);
    }
  }
}

int read_collada_file(collada_document& d, std::string_view path, std::string& error) {
  auto r = std::make_unique<xml_reader>();
  if (open_xml_file(*r, path) < 0) {
    error = "cannot open filename " + std::string(path.substr(0, 70));
    return -1;
  }
  const int rc = read_collada_document(*r, d, error);
  // Runs after a failed read too, so the file is not left open.
  close_xml_file(*r);
  return rc;
}

// The document is emptied before the read and again after a failure, so the caller gets it either
// complete or empty, without part of a library.
int load_collada_document(collada_document& d, std::string_view path, std::string& error) {
  free_collada_document(d);
  if (read_collada_file(d, path, error) == 0) return 0;
  free_collada_document(d);
  return -1;
}

int load_collada_memory(collada_document& d, std::string_view bytes, std::string& error) {
  free_collada_document(d);
  auto r = std::make_unique<xml_reader>();
  open_xml_memory(*r, bytes);
  const int rc = read_collada_document(*r, d, error);
  close_xml_file(*r);
  if (rc < 0) free_collada_document(d);
  return rc;
}

// Assigning a fresh document resets the up axis along with the lists, and covers a field added
// later without a change here.
void free_collada_document(collada_document& d) { d = collada_document{}; }

}  // namespace tavrin
