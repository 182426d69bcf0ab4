// platform/folder_list.h: the entries of one folder, names as the file
// system's bytes (not necessarily UTF-8). Any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct folder_entry {
  std::string name;
  bool is_folder = false;
};

// Every entry but "." and "..", in the system's order; a negated error
// code when the folder cannot be read.
int list_folder(std::string_view path, std::vector<folder_entry>& entries);
// True for an existing folder (links followed).
bool folder_exists(std::string_view path);

}  // namespace tavrin
