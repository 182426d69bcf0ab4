/*
 * Builds a desktop entry for the given executable, installs it in the user's applications folder
 * and asks xdg-mime to make it the default for the link type. register_url_scheme takes these
 * steps in order and returns quietly when there is no folder or the entry cannot be written, so
 * xdg-mime runs only once the entry is in place.
 */
#include "foundation/url_scheme.h"

#include "platform/file.h"
#include "platform/process_start.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

// The path inside the Exec key's double quotes: '"', '`', '$' and '\' are
// escaped for the quoting, then every '\' once more for the string value;
// a '%' is doubled for the field codes.
std::string quoted_exec_path(str_desc path) {
  std::string quoted;
  for (char c : path) {
    // A '$' comes out as two backslashes and '$': reading the string value leaves one backslash,
    // which the quoting then uses up. A backslash becomes four in the same way.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return "\"" + quoted + "\"";
}

std::string file_name_of(str_desc path) {
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == str_desc::npos ? path : path.substr(slash + 1));
}

// Creates the folder and the missing folders above it.
void create_folders(const std::string& folder) {
  // Searching from 1 skips the leading '/'. For "/a/b" the loop creates "/a" and the call after it
  // "/a/b". Results are not looked at; a folder that is still missing makes the later file_open
  // fail.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    folder_create(folder.substr(0, slash));
  folder_create(folder);
}

bool write_file_atomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  int file = file_open(temporary, file_access::read_write, file_disposition::create_always, 0644);
  if (file < 0) return false;
  bool written = file_write_at(file, text.data(), text.size(), 0) == int64_t(text.size());
  file_close(file);
  // A short write skips the rename, so an entry already at the path stays as it was.
  if (!written || file_rename(temporary, path) != 0) {
    file_delete(temporary);
    return false;
  }
  return true;
}

}  // namespace

std::string url_scheme_entry_text(str_desc executable_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavrin\n"
         "Exec=" + quoted_exec_path(executable_path) + " %u\n"
         "Icon=" + file_name_of(executable_path) + "\n"
         "MimeType=" + std::string(url_scheme_mime_type) + ";\n"
         "NoDisplay=true\n";
}

std::string url_scheme_entry_folder() {
  std::string data_home = environment_value("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated like an unset one, and HOME decides.
  if (!data_home.empty() && data_home[0] == '/') return data_home + "/applications";
  std::string home = environment_value("HOME");
  if (home.empty()) return std::string();
  return home + "/.local/share/applications";
}

void register_url_scheme(str_desc executable_path) {
  std::string folder = url_scheme_entry_folder();
  if (folder.empty()) return;
  create_folders(folder);
  std::string path = folder + "/" + std::string(url_scheme_entry_name);
  if (!write_file_atomically(path, url_scheme_entry_text(executable_path))) return;
  run_program_and_wait("xdg-mime", {"default", std::string(url_scheme_entry_name),
                                    std::string(url_scheme_mime_type)});
}

}  // namespace tavrin
