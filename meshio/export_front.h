// meshio/export_front.h: one export job written to disk, and the thread
// that writes the ready jobs.
//
// export_object_meshes makes a new folder named after the object in the
// client's folder ("chair", else "chair.2" .. "chair.999"), writes the
// texture pictures first (their file extensions go into the other files),
// then "<name>.dae" and "<name>_groups8.dae" (COLLADA, 1024 and 8 groups
// per geometry), "<name>.obj" with "<name>.mtl", and "<name>.glb", and
// tells the user where in the info message window. A file that cannot be
// created or written is left out with a trace line; the others are still
// written. When no folder name is free, nothing is written and nothing is
// shown.
//
// The object's name is cleaned so that it makes a file name on every
// system: only letters, digits and "!#$+-" stay, the rest (each byte of a
// UTF-8 sequence too) becomes "_"; an empty name becomes "_"; the device
// names CON, PRN, AUX, NUL and COM0..9, LPT0..9 (any case) get "_"
// appended.
#pragma once
#include <string>
#include <string_view>

#include "meshio/export_job.h"

namespace tavrin {

inline constexpr int32_t export_folder_candidates = 999;

// The name cleaned for files; the length rules use the length of the name
// up to its first zero byte, at most 32 bytes.
std::string clean_export_name(std::string_view name);
// "name" for n = 1, else "name.n".
std::string export_folder_candidate(const std::string& name, int32_t n);
// The text that tells where the files went, in the user's language.
std::u16string exported_message(const std::string& folder_name);

// Writes every loaded texture item's picture into the folder.
void write_export_textures(export_job& job, const std::string& folder);
// Writes every file of one job; the folder name it made, or "" when none.
std::string export_object_meshes(export_job& job);

// Writes the ready jobs one by one, then posts 2000 to dialog 7.
void mesh_export_thread();

}  // namespace tavrin
