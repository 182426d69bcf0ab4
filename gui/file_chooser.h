// gui/file_chooser.h: asking the user for a file to open or save, and the
// helpers around it. The chooser is a modal toolkit dialog of its own: the
// folder's path, its sub-folders (".." first), the files that match the
// first filter entry's patterns, the name, Open or Save, and Cancel. Saving
// over an existing file asks first (a second press of Save confirms). While
// it is shown the other windows keep receiving their messages. Window
// thread only.
//
// Paths are 260 UTF-16 units with a zero end. File names are the file
// system's bytes: a name that is not valid UTF-8 shows with U+FFFD, and the
// path returned carries each such byte b as the unit 0xDC00 + b, which
// file_chooser_path_bytes turns back into the very bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "winsys/messages.h"

namespace tavrin {

constexpr int32_t chooser_path_capacity = 260;
constexpr int32_t file_filter_capacity = 500;
constexpr int32_t file_chooser_dialog_id = 32108;

// The process's current folder into `path` (260 units, zero-filled).
void get_current_directory_w(char16_t* path);
// The dialog's window, 0 when it has none.
window_handle file_dialog_owner(int32_t dialog_id);
// Lines "name=patterns\n" into the double-zero list "name\0patterns\0...\0";
// a line without "=" or its line feed, or a list longer than `capacity`, is
// a program error. `out` holds `capacity` units and is zero-filled first.
void build_file_filter(std::u16string_view filter, int32_t capacity, char16_t* out);
// 0 when a file was chosen (its full path in `path`), -1 when the user
// cancelled or the chooser could not be shown (`path` then holds the
// initial name). The chooser starts in `start_folder` (bytes) when that
// folder exists, else in the process's current folder.
int32_t choose_file(std::u16string_view title, std::u16string_view filter, uint8_t save, char16_t* path,
                    std::u16string_view initial_name, window_handle owner, std::string_view start_folder = {});
// The bytes of a path that choose_file returned.
std::string file_chooser_path_bytes(std::u16string_view path);

}  // namespace tavrin
