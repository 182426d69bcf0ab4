// foundation/url_scheme.h: making this program the user's handler of
// tavrin:// links.
//
// register_url_scheme writes the desktop entry "tavrin-url.desktop" into
// $XDG_DATA_HOME/applications (default ~/.local/share/applications):
//
//   [Desktop Entry]
//   Type=Application
//   Name=Tavrin
//   Exec="<full path of the executable>" %u
//   Icon=<file name of the executable>
//   MimeType=x-scheme-handler/tavrin;
//   NoDisplay=true
//
// and makes it the default handler of x-scheme-handler/tavrin with
// `xdg-mime default`. A link in a browser then starts the program with the
// URL as its first argument. The entry is written whole under a temporary
// name and renamed into place, so starting twice leaves the same file.
// Failures (no home folder, a folder that cannot be written, no xdg-mime)
// are ignored: the program starts normally without the registration.
#pragma once
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr str_desc url_scheme_entry_name = "tavrin-url.desktop";
constexpr str_desc url_scheme_mime_type = "x-scheme-handler/tavrin";

// The program's full path, as it was started (a link named after a role
// keeps its name).
void register_url_scheme(str_desc executable_path);

// The entry's text for an executable path.
std::string url_scheme_entry_text(str_desc executable_path);
// The folder that receives the entry ("" when neither XDG_DATA_HOME nor
// HOME is set).
std::string url_scheme_entry_folder();

}  // namespace tavrin
