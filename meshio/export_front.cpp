/*
 * Turns each ready export job into a folder of model files on the thread that runs
 * mesh_export_thread. The object's name is cleaned first, since folder and file names are both
 * built from it; then a new folder is claimed, and only then are pictures and meshes written into
 * it. The job itself carries state between these steps: the cleaned name and the picture
 * extensions are stored in it before the mesh writers receive it.
 */
#include "meshio/export_front.h"

#include <algorithm>
#include <cctype>

#include "foundation/language.h"
#include "foundation/trace.h"
#include "meshio/collada_writer.h"
#include "meshio/export_queue.h"
#include "meshio/export_services.h"
#include "meshio/export_textures.h"
#include "meshio/glb_writer.h"
#include "meshio/obj_writer.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr size_t export_name_size = 32;

bool kept_in_file_names(unsigned char c) {
  // The range test comes first because isalnum depends on the locale and could accept bytes of a
  // UTF-8 sequence.
  if (c < 0x80 && std::isalnum(c) != 0) return true;
  return c == '!' || c == '#' || c == '$' || c == '+' || c == '-';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_device_name(std::string_view name) {
  if (name.size() == 3)
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
      if (equal_ignoring_case(name, device)) return true;
  if (name.size() == 4 && name[3] >= '0' && name[3] <= '9')
    return equal_ignoring_case(name.substr(0, 3), "COM") || equal_ignoring_case(name.substr(0, 3), "LPT");
  return false;
}

// Creates the first free folder among the candidates; its name, or "".
std::string make_export_folder(const std::string& parent, const std::string& name) {
  for (int32_t n = 1; n <= export_folder_candidates; ++n) {
    const std::string candidate = export_folder_candidate(name, n);
    // Creating the folder is itself the test for a free name, so an existing folder is not reused.
    // Any nonzero result moves on to the next number.
    if (folder_create_new(parent + "/" + candidate) == 0) return candidate;
  }
  write_trace("mesh export: no free folder name for %s\n", name);
  return "";
}

std::string file_in(const std::string& folder, const std::string& name, const char* suffix) {
  return folder + "/" + name + suffix;
}

}  // namespace

std::string clean_export_name(std::string_view name) {
  // Without a zero byte, find gives npos and min picks 32. The cut counts bytes before cleaning,
  // so it may split a UTF-8 sequence; the leftover bytes still become "_".
  name = name.substr(0, std::min(name.find('\0'), export_name_size));
  std::string cleaned;
  for (char c : name) cleaned += kept_in_file_names(static_cast<unsigned char>(c)) ? c : '_';
  if (cleaned.empty()) return "_";
  if (is_device_name(cleaned)) cleaned += '_';
  return cleaned;
}

// Cleaned names hold no dot, so the suffix cannot clash with another object's name: an object
// called "chair.2" gets "chair_2".
std::string export_folder_candidate(const std::string& name, int32_t n) {
  return n == 1 ? name : name + "." + std::to_string(n);
}

std::u16string exported_message(const std::string& folder_name) {
  const std::u16string name(folder_name.begin(), folder_name.end());  // cleaned names are ASCII
  switch (language_index) {
    case language_french: return u"export\u00e9: " + name;
    case language_german: return u"exportiert: " + name;
    default: return u"exported: " + name;
  }
}

void write_export_textures(export_job& job, const std::string& folder) {
  for (export_item& item : job.items)
    if (item.kind == export_item_texture && item.state == export_item_loaded) write_texture_file(item, folder);
}

std::string export_object_meshes(export_job& job) {
  const export_services& s = current_export_services();
  const std::string name = clean_export_name(job.object_name);
  job.object_name = name;
  const std::string parent = s.client_folder();
  // Only the folder takes the number: a second export of "chair" gives "chair.2/chair.dae".
  const std::string folder_name = make_export_folder(parent, name);
  if (folder_name.empty()) return "";
  const std::string folder = parent + "/" + folder_name;
  write_export_textures(job, folder);
  const std::u16string author = s.author();
  write_collada_file(file_in(folder, name, ".dae"), job, author, collada_groups_per_geometry);
  write_collada_file(file_in(folder, name, "_groups8.dae"), job, author, collada_small_groups_per_geometry);
  write_obj_files(file_in(folder, name, ".obj"), file_in(folder, name, ".mtl"), job, author);
  write_glb_file(file_in(folder, name, ".glb"), job, author);
  s.show_info_message(exported_message(folder_name));
  return folder_name;
}

void mesh_export_thread() {
  export_job job;
  while (take_ready_export_job(job)) {
    export_object_meshes(job);
    release_export_job(job);
  }
  // Sent once, after no ready job is left, even if none was taken.
  current_export_services().notify_dialog(object_editor_dialog, export_over_notice);
}

}  // namespace tavrin
