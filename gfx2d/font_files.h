// gfx2d/font_files.h: the font files that ship inside the program and their
// faces. The files are embedded as program resources 9100.. in the
// order of pinned_font_file (stored, method 0), and opened from memory on
// first use; a file that does not open as a face is a program error, since the files
// are ours.
//
// Threads: faces are not shared safely, so every use of a face and
// of the glyph cache happens under font_mutex().
#pragma once
#include <cstdint>
#include <mutex>

#include "gfx2d/font_faces.h"
#include "platform/font/font_face.h"

namespace tavrin {

constexpr int32_t pinned_font_resource_first = 9100;
constexpr int32_t pinned_font_resource_last = 9119;  // numbers up to here are kept for fonts

// Per family: regular, bold, italic, bold italic; then the fallback face.
enum pinned_font_file : int32_t {
  sans_regular = 0,
  serif_regular = 4,
  mono_regular = 8,
  fallback_face = 12,
  pinned_font_file_count = 13,
};

int32_t pinned_file_for(font_family family, bool bold, bool italic);

// "LiberationSans-Regular.ttf" and so on, as stored in resources/fonts/.
const char* pinned_font_file_name(int32_t file);

std::mutex& font_mutex();

// The face of a pinned file, opened on first use. Call with font_mutex held.
font_face* pinned_face(int32_t file);

}  // namespace tavrin
