#include "gfx2d/font_faces.h"

#include <cctype>

namespace tavrin {

// The pinned families have the advance widths of the faces they stand for
// (sans for the sans-serif faces, serif for the roman ones, mono for the
// fixed-width ones), so that columns and fitted texts keep their widths.
const face_name_entry face_names[face_name_count] = {
    {"Tahoma", font_family::sans},
    {"Times New Roman", font_family::serif},
    {"Arial", font_family::sans},
    {"Arial Black", font_family::sans},
    {"Comic Sans MS", font_family::sans},
    {"Courier New", font_family::mono},
    {"Franklin Gothic Medium", font_family::sans},
    {"Georgia", font_family::serif},
    {"Impact", font_family::sans},
    {"Lucida Console", font_family::mono},
    {"Microsoft Sans Serif", font_family::sans},
    {"Palatino Linotype", font_family::serif},
    {"Sylfaen", font_family::serif},
    {"Trebuchet MS", font_family::sans},
    {"Verdana", font_family::sans},
    {"Kartika", font_family::sans},
    {"Vrinda", font_family::sans},
    {"Courier", font_family::mono},
};

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

font_family family_of_face(std::string_view name) {
  for (const face_name_entry& entry : face_names) {
    if (same_name(name, entry.name)) return entry.family;
  }
  return font_family::sans;
}

}  // namespace tavrin
