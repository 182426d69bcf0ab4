/*
 * Finds the embedded font files, opens them and keeps their faces. pinned_file_for turns family
 * and style into a file number, and that number indexes the resources, file_names and the table in
 * pinned_face, so all must keep the same order. pinned_face calls open_face on a file's first use
 * and hands out the same pointer afterwards; callers do not own it.
 */
#include "gfx2d/font_files.h"

#include "foundation/compression/program_resources.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

const char* const file_names[pinned_font_file_count] = {
    "LiberationSans-Regular.ttf",  "LiberationSans-Bold.ttf",  "LiberationSans-Italic.ttf",
    "LiberationSans-BoldItalic.ttf", "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
    "LiberationSerif-Italic.ttf",  "LiberationSerif-BoldItalic.ttf", "LiberationMono-Regular.ttf",
    "LiberationMono-Bold.ttf",     "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf",
    "DejaVuSans.ttf",
};
// The last number used is 9100 + 13 - 1 = 9112, within the range that ends at 9119.
static_assert(pinned_font_resource_first + pinned_font_file_count - 1 <= pinned_font_resource_last);

constexpr uint32_t payload_header = 5;  // u32 record count, method byte

font_face* open_face(int32_t file) {
  const program_resource* resource = find_program_resource(pinned_font_resource_first + file);
  if (resource == nullptr) program_error("a pinned font is not embedded in the program");
  // The size is tested first so that data[4], the method byte, exists. Only method 0 passes,
  // because the bytes after the header go to open_font_face without unpacking.
  if (resource->size <= payload_header || resource->data[4] != 0) {
    program_error("a pinned font resource is not stored whole");
  }
  font_face* face = open_font_face(resource->data + payload_header, resource->size - payload_header);
  if (face == nullptr) program_error("a pinned font does not open");
  return face;
}

}  // namespace

// Bold adds 1 and italic 2, so serif bold italic is 1 * 4 + 1 + 2 = 7. render_glyph reads the
// style back with file % 4.
int32_t pinned_file_for(font_family family, bool bold, bool italic) {
  return int32_t(family) * 4 + (bold ? 1 : 0) + (italic ? 2 : 0);
}

const char* pinned_font_file_name(int32_t file) {
  return file >= 0 && file < pinned_font_file_count ? file_names[file] : nullptr;
}

std::mutex& font_mutex() {
  static std::mutex mutex;
  return mutex;
}

font_face* pinned_face(int32_t file) {
  static font_face* faces[pinned_font_file_count] = {};
  if (file < 0 || file >= pinned_font_file_count) program_error("pinned_face: no such font file");
  if (faces[file] == nullptr) faces[file] = open_face(file);
  return faces[file];
}

}  // namespace tavrin
