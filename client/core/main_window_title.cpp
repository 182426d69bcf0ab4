/*
 * Keeps the pieces of the window title and joins them on demand. The setters only store their
 * piece, so nothing shows until update_main_window_title runs: it builds the UTF-16 title from the
 * current pieces, turns it into UTF-8 and hands it to the sink, or does nothing when no sink is
 * set.
 */
#include "client/core/main_window_title.h"

#include "client/core/client_state.h"
#include "client/core/profile.h"
#include "foundation/language.h"
#include "foundation/role.h"
#include "foundation/server_settings.h"
#include "platform/utf8.h"

namespace tavrin {

namespace {

constexpr std::u16string_view connect_status[3] = {u"Connexion", u"Connect", u"Verbindung"};

void (*title_sink)(std::string_view) = nullptr;
std::u16string status;
std::string server_host;
uint32_t server_port = 0;
std::u16string avatar_full_name;

// Each byte becomes one unit, so the text has to be ASCII; the version numbers and the web address
// come through here.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string utf8_of(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // A surrogate pair joins into one code point: D83D DE00 gives 10000 + (3D << 10) + 200 =
      // 1F600, all in hex. A surrogate without its partner is passed on as it stands.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code);
  }
  return out;
}

std::u16string title_name() {
  std::u16string name = is_in_world() ? avatar_full_name : get_profile_avatar_name();
  return name.substr(0, title_name_units);
}

}  // namespace

void set_title_sink(void (*sink)(std::string_view)) { title_sink = sink; }

void set_title_status_connect() {
  status = connect_status[language_index < 3 ? unsigned(language_index) : unsigned(language_english)];
  // With no host, format_server_web_address returns an empty string, so the address leaves the
  // title until set_title_server is called again.
  server_host.clear();
}

void set_title_status(std::u16string_view text) { status = std::u16string(text.substr(0, title_status_units)); }

void set_title_server(std::string_view host, uint32_t port) {
  server_host = std::string(host.substr(0, title_server_host_size));
  server_port = port;
}

void set_title_avatar_name(std::u16string_view full_name) { avatar_full_name = std::u16string(full_name); }

std::string format_server_web_address() {
  if (server_host.empty()) return {};
  std::string address = "http://" + server_host.substr(0, 240);
  if (server_port != 13000) address += ":" + std::to_string(int32_t(server_port));
  return address;
}

std::u16string main_window_title() {
  std::u16string product = process_role == role_chat ? u"Ondavi" : u"Tavrin";
  std::u16string title = title_name() + u" - " + status + u" - " + product + u" v" +
                         widen(std::to_string(server_version_major)) + u"." +
                         widen(std::to_string(server_version_minor));
  std::string address = format_server_web_address();
  if (!address.empty()) title += u" - " + widen(address).substr(0, 100);
  return title.substr(0, title_units);
}

void update_main_window_title() {
  if (title_sink) title_sink(utf8_of(main_window_title()));
}

}  // namespace tavrin
