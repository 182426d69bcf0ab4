// meshio/collada_import.cpp: the COLLADA import driver and the texture
// files that a document names.
#include "meshio/collada_import.h"

#include "images/texture_preparation.h"
#include "mesh/model/meshed_materials.h"

namespace tavrin {

namespace {

// Runs the import: the document is loaded and converted into a temporary collada_model, then the
// mesh model is emptied and refilled with materials, points and polygons in that order. The
// default material comes last, and its number goes to the polygon builder. A texture name is
// resolved against the document's folder; a picture that does not load is tolerated, while a
// failure to store one stops the import. Failures return -1 with a text cut to leave room for an
// ending zero in collada_error_size bytes.
int fail(std::string& error, std::string text) {
  error = std::move(text);
  if (error.size() >= collada_error_size) error.resize(collada_error_size - 1);
  return -1;
}

std::string parent_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A URI scheme ("http:", "ftp:") before the first '/'; a one-letter one is
// a drive letter.
bool has_scheme(std::string_view name) {
  const size_t colon = name.find(':');
  // The colon must be at index 2 or later and before the first slash, so C:/a.png and maps/a:b.png
  // have no scheme. Without a slash, find gives npos, which is not below the colon.
  if (colon == std::string_view::npos || colon < 2 || name.find('/') < colon) return false;
  for (size_t k = 0; k < colon; ++k) {
    const char c = name[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // A percent sign without two hex digits after it is kept: a%20b becomes "a b", but 100% stays
    // 100%.
    if (text[k] == '%' && k + 2 < text.size() && hex(text[k + 1]) >= 0 && hex(text[k + 2]) >= 0) {
      out.push_back(char(hex(text[k + 1]) * 16 + hex(text[k + 2])));
      k += 2;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

// Loads the texture of the current material; a picture that does not load
// leaves the material without texture.
int load_import_texture(texture_import& ti, std::string_view dae_path, std::string_view file) {
  const std::optional<std::string> path = collada_texture_path(dae_path, file);
  if (!path) return 0;
  std::vector<uint8_t> bytes;
  if (load_texture_image(*path, bytes, 0) < 0 || bytes.empty()) return 0;
  return store_texture_bytes(ti, bytes, 0);
}

}  // namespace

std::optional<std::string> collada_texture_path(std::string_view dae_path, std::string_view init_from) {
  std::string name;
  if (starts_with_ignoring_case(init_from, "file://")) {
    name = percent_decoded(init_from.substr(7));
  } else if (has_scheme(init_from)) {
    return std::nullopt;
  } else {
    name = init_from;
  }
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty()) return std::nullopt;
  if (name[0] == '/') return name;
  return parent_folder(dae_path) + "/" + name;
}

int import_collada_file(meshed_model& m, std::string_view path, const texture_store& store,
                        std::vector<meshed_texture_key>& keys, std::string& error) {
  auto model = std::make_unique<collada_model>();
  {
    // The document lives only in this block, so its memory is released before the mesh is built. A
    // failure here returns with m and keys untouched.
    collada_document d;
    if (load_collada_document(d, path, error) < 0 || convert_collada_document(error, *model, d) < 0) return -1;
  }
  keys.clear();
  keys.reserve(model->materials.size());
  meshed_reset(m);
  texture_import ti{m, store, keys};
  for (const collada_model_material& material : model->materials) {
    const int32_t number = meshed_add_material(m);
    meshed_select_material(m, number);
    // A failure from here on leaves m emptied and partly refilled, not as it was.
    if (material.texture_file && load_import_texture(ti, path, *material.texture_file) < 0)
      return fail(error, "texture error");
  }
  const int32_t default_material = meshed_add_material(m);
  build_import_points(m, model->points);
  // Reads the point list, so it has to run before the swap that empties it.
  orient_import_triangles(model->points, model->triangles);
  std::vector<import_point>().swap(model->points);  // the mesh model holds them now
  build_import_polygons(m, model->triangles, model->uvs, uint16_t(default_material));
  return 0;
}

}  // namespace tavrin
