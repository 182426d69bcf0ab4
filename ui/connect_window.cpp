/*
 * Runs the Connect window: it lists known servers, shows a summary of the chosen one and starts
 * the connection and login. The create event builds the controls, fills the combo and, when a
 * command-line link is waiting, connects at once. Each edit of the combo looks the link up again
 * in the inventory database. Connecting hides the window and moves the client state from
 * CHOOSING_SERVER to LOGIN_SENT; a failure or the silent-server notification shows it again and
 * returns to CHOOSING_SERVER. The hint lines and the server summary share one area, so showing one
 * hides the other.
 */
#include "ui/connect_window.h"

#include <algorithm>
#include <cstring>

#include "client/core/client_login.h"
#include "client/core/cached_containers.h"
#include "client/core/client_state.h"
#include "client/core/installation_keys.h"
#include "client/core/known_servers.h"
#include "client/core/layout_known_servers.h"
#include "client/core/login_start.h"
#include "client/core/main_window_placement.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "foundation/utf16_field.h"
#include "gfx2d/font_record.h"
#include "gui/combo_control.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_money_records.h"
#include "platform/clock.h"
#include "platform/name_resolver.h"
#include "transport/address.h"
#include "ui/client_look.h"
#include "ui/connect_link.h"
#include "ui/window_picture.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t server_label = 100, server_combo = 101, connect_button = 102, delete_button = 110;
// set_hint_lines_visible toggles whole ranges of ids, 103 to 105 against 121 to 130, so a control
// given an id inside either range is shown and hidden with it.
constexpr int32_t first_hint = 103, last_hint = 105;
constexpr int32_t server_name = 121, first_description = 122, server_picture = 130;
// Splits the CLIENT_URL2 rows in two: those with a greater dtf are listed before the learned
// servers, the others after them.
constexpr uint32_t fixed_entry_dtf = 1000;
constexpr size_t max_learned_servers = 2000;
// Compared with the profile state: up to 16 the hints are shown, from 17 on the server summary.
constexpr uint32_t hints_until_counter = 16;
constexpr uint32_t hint_colour = 0x40FF40;

constexpr text_triple window_title_text{u" Connexion", u" Connect", u" Verbindung"};
constexpr text_triple server_label_text{u"Serveur :", u"Server:", u"Server:"};
constexpr text_triple connect_text{u"&Connexion", u"&Connect", u"&Verbinden"};
constexpr text_triple delete_text{u"&Effacer", u"&Delete", u"&L\u00f6schen"};
constexpr text_triple enter_link_hint{u" Veuillez entrer un lien tavrin://", u" Please enter a tavrin:// link",
                                      u" Bitte geben Sie einen tavrin:// Link ein"};
constexpr text_triple choose_server_hint{
    u" Veuillez choisir un serveur en cliquant sur le carr\u00e9 ________\u2191",
    u" Please choose a server by clicking on the square ________________\u2191",
    u" Bitte w\u00e4hlen Sie einen Server durch Klick auf das Quadrat ____\u2191"};
constexpr text_triple then_connect_hint{u" Ensuite, cliquez sur 'Connexion'.", u" After that, click on 'Connect'.",
                                        u" Danach klicken Sie auf 'Verbinden'."};
constexpr text_triple dead_server_lines[3] = {
    {u" Ce serveur semble \u00eatre arr\u00eat\u00e9.", u" This server seems to be dead.",
     u" Dieser Server scheint nicht zu antworten."},
    {u" Veuillez en choisir un autre en cliquant sur le carr\u00e9.",
     u" Please choose another one by clicking on the square.",
     u" Bitte w\u00e4hlen Sie einen anderen durch Klick auf das Quadrat."},
    {u" Vous pouvez cliquer sur Effacer si vous ne l'utilisez plus.",
     u" You can click on Delete if you don't use it anymore.",
     u" Sie k\u00f6nnen auf L\u00f6schen klicken, wenn Sie ihn nicht mehr benutzen."},
};
constexpr text_triple bad_link_line{u" Ce lien tavrin:// est incorrect, veuillez le corriger.",
                                    u" This tavrin:// link is incorrect, please correct it.",
                                    u" Dieser tavrin:// Link ist falsch, bitte korrigieren Sie ihn."};
constexpr text_triple unknown_server_line{u" Ce serveur n'existe pas, veuillez en choisir un autre.",
                                          u" This server does not exist, please choose another one.",
                                          u" Dieser Server existiert nicht, bitte w\u00e4hlen Sie einen anderen."};

// Window-thread state.
struct connect_state {
  // Key of the picture now drawn, zeroed when the area is cleared; show_server_picture does
  // nothing when asked for the same key again.
  std::array<uint8_t, 16> shown_picture_key{};
  // Works once: set_connect_auto_link raises it and the next create event lowers it.
  bool auto_connect = false;
  bool connecting_command_line_link = false;  // the login remembers only the server part
  std::string command_line_link;
};
connect_state window;
host_resolver resolver;

// Holds a database transaction for the length of a scope, so early returns end it too. The reading
// helpers below open none and rely on their caller's.
class inventory_transaction {
 public:
  inventory_transaction() {
    if (db_begin_transaction(inventory_tables.database) != 0) program_error("connect window: no transaction");
  }
  ~inventory_transaction() {
    if (db_end_transaction(inventory_tables.database) != 0) program_error("connect window: transaction failed");
  }
};

table_handle client_urls() { return inventory_tables.tables[inventory_client_urls]; }
table_handle server_urls() { return inventory_tables.tables[inventory_server_urls]; }

// A missing row is a normal answer here; any other error code goes to program_error.
void require_found_or_absent(int32_t rc, const char* what) {
  if (rc != 0 && rc != db_error_not_found) program_error(what);
}

// A field filled to its last byte may have no terminator, so the length is bounded by the field
// size.
std::string text_field(const uint8_t* at, size_t size) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), size));
}

bool hidden_row(uint8_t restricted, bool login_flag) { return restricted != 0 && !login_flag; }

// A repeat is dropped silently; only a link that is too long is traced.
void add_client_url(std::vector<std::string>& links, const uint8_t* row, bool login_flag) {
  if (hidden_row(row[client_url_domain::setting], login_flag)) return;
  std::string link = text_field(row + client_url_domain::data, client_url_domain::address_size);
  if (!add_link_once(links, link) && link.size() > connect_link_size)
    write_trace("warning: connect list: a link of %d bytes is skipped\n", int32_t(link.size()));
}

struct learned_server {
  float score = 0;
  std::string link;
  uint8_t restricted = 0;
};

// Rows are read in key order, at most 2000 of them, and only then sorted by score, highest first.
// The stable sort leaves servers with equal scores in key order.
std::vector<learned_server> read_learned_servers(uint32_t now) {
  std::vector<learned_server> servers;
  uint8_t row[known_server_row_size] = {};
  for (uint16_t mode = search_first; servers.size() < max_learned_servers &&
                                     db_retrieve(server_urls(), row, sizeof row, mode, "PRIMARY") == 0;
       mode = search_greater) {
    // The row is also the starting point of the next search_greater, so the decay works on a copy
    // and the aged score is never written back.
    uint8_t aged[known_server_row_size];
    std::memcpy(aged, row, sizeof aged);
    decay_server_scores(aged, now);
    learned_server server;
    server.score = get_f32le(&aged[known_server_score1]);
    server.restricted = row[known_server_restricted];
    server.link = learned_server_link(text_field(&row[known_server_url], known_server_url_size),
                                      get_u16le(&row[known_server_port]),
                                      utf16_field_text(&row[known_server_name], known_server_text_units));
    servers.push_back(std::move(server));
  }
  std::stable_sort(servers.begin(), servers.end(),
                   [](const learned_server& a, const learned_server& b) { return a.score > b.score; });
  return servers;
}

// CLIENT_URL2 rows by dtf from the newest while `keep` holds for the dtf.
template <class Keep>
void add_client_urls(std::vector<std::string>& links, bool login_flag, uint16_t first_mode, Keep keep) {
  // The row serves as both search key and result: each search_less continues from the row just
  // read.
  uint8_t row[client_url_domain::row_size] = {};
  if (first_mode == search_less_or_equal) {
    // Starts the descent at dtf 1000 with the 16 checksum bytes at their highest value, so that no
    // row with a dtf of exactly 1000 lies above the starting point.
    std::memset(row, 0xFF, 16);
    put_i64le(&row[16], int64_t(fixed_entry_dtf));
  }
  int32_t rc;
  for (uint16_t mode = first_mode; (rc = db_retrieve(client_urls(), row, sizeof row, mode, "dtf")) == 0;
       mode = search_less) {
    if (!keep(get_i64le(&row[16]))) break;
    add_client_url(links, row, login_flag);
  }
  // Leaving the loop through keep leaves rc at 0, and running out of rows leaves it at not found;
  // both pass.
  require_found_or_absent(rc, "connect list: CLIENT_URL2 unreadable");
}

// Window helpers (inside the handler).

std::string combo_edit_text() {
  char16_t buffer[connect_link_size + 1] = {};
  get_edit_text(buffer, int32_t(connect_link_size + 1), server_combo);
  std::string text;
  // Units above 255 become "?", the same rule learned_server_link uses for names, so an untouched
  // list entry still equals its 8-bit text.
  for (size_t i = 0; i < connect_link_size && buffer[i] != 0; ++i)
    text.push_back(buffer[i] < 256 ? char(uint8_t(buffer[i])) : '?');
  return std::string(trim_blanks(text));
}

void set_hint_line(int32_t line, std::u16string_view text) { set_text_w(text, first_hint + line); }

// The window is made visible as well, because an attempt from the command line starts with it
// hidden and a failing net_connect comes after it was hidden.
void show_failure_line(const text_triple& line) {
  set_hint_lines_visible(true);
  set_hint_line(0, user_text(line));
  set_hint_line(1, u"");
  set_hint_line(2, u"");
  set_window_visible(connect_window, true);
}

void create_connect_window() {
  window_open_flag(connect_window) = 1;
  // With a command-line link waiting, the window stays hidden unless the attempt fails or the
  // server stays silent.
  if (window.auto_connect) set_window_visible(connect_window, false);
  int32_t width = 0, height = 0;
  get_main_client_size(width, height, true);
  // Centred horizontally and 20 units above the bottom edge: a client area of 1024 by 768 puts it
  // at 197, 510.
  set_dialog_position((width - 630) / 2, height - 238 - 20);
  set_dialog_size(630, 238);
  apply_client_look();
  set_title_w(user_text(window_title_text));
  create_text(5, 18, 54, 32, server_label);
  set_text_w(user_text(server_label_text), server_label);
  create_combo(68, 12, 426, 30, 32, 25, int32_t(connect_link_size), 20, server_combo);
  create_button_w(510, 10, 110, 34, user_text(connect_text), connect_button);
  // The default font applies to texts created after it is set, so it is changed just for the three
  // hint lines and then set back to grey.
  set_default_font(make_font_record("Microsoft Sans Serif", 18, 0, hint_colour));
  for (int32_t i = 0; i < 3; ++i) create_text(14, 55 + 24 * i, 550, 24, first_hint + i);
  set_default_font(make_font_record("Microsoft Sans Serif", 18, 0, 0xA0A0A0));
  show_controls(false, first_hint, last_hint);
  create_text(14, 55, 356, 24, server_name);
  for (int32_t i = 0; i < 4; ++i) create_text(24, 79 + 24 * i, 346, 24, first_description + i);
  create_window(380, 65, 240, 110, server_picture);
  create_button_w(14, 180, 70, 28, user_text(delete_text), delete_button);
  fill_server_list(server_combo);
  if (!window.command_line_link.empty()) {
    // Items count from 1. Inserting after the list is filled puts this link on top, and the code
    // below then copies the top item into the edit, where the connection attempt reads it.
    insert_item(1, window.command_line_link, server_combo, item_attributes{});
    window.command_line_link.clear();
  }
  if (get_item_count(server_combo) > 0) {
    char16_t first[connect_link_size + 1] = {};
    get_item_text(1, first, int32_t(connect_link_size + 1), server_combo);
    set_edit_text(first, server_combo);
  }
  window.shown_picture_key.fill(0);
  // A first byte of 1 differs from the zeroed key of a server without a picture, so the first
  // summary clears the picture area instead of taking it as already drawn.
  window.shown_picture_key[0] = 1;
  show_connect_hints();
  set_focus(connect_button);
  if (window.auto_connect) {
    // Lowered before connecting, so a window opened later is visible and waits for the user. The
    // second flag is up only during the call, which copies it into the login record.
    window.auto_connect = false;
    window.connecting_command_line_link = true;
    connect_to_selected_server();
    window.connecting_command_line_link = false;
  }
}

// Removes the entry that equals the edit text exactly, letter case included. A text that is not in
// the list deletes nothing, but the edit is still set to the first entry, or emptied when the list
// is empty.
void delete_selected_link() {
  std::string typed = combo_edit_text();
  int32_t count = get_item_count(server_combo);
  for (int32_t index = 1; index <= count; ++index) {
    char entry[connect_link_size + 1] = {};
    get_item_text_8bit(index, entry, int32_t(connect_link_size + 1), server_combo);
    if (typed != entry) continue;
    std::array<uint8_t, 16> checksum = server_url_checksum(str_desc(entry));
    {
      // The block ends this transaction before show_server_summary opens its own through
      // lookup_server_info. A link known only from the learned servers may have no row here, so
      // not found is accepted.
      inventory_transaction transaction;
      uint8_t row[client_url_domain::row_size] = {};
      std::memcpy(row, checksum.data(), checksum.size());
      require_found_or_absent(db_delete(client_urls(), row, sizeof row, "checksum"),
                              "connect window: CLIENT_URL2 row not deleted");
    }
    delete_item(index, server_combo);
    // The count was taken before the deletion, so the loop must not go on with it.
    break;
  }
  if (get_item_count(server_combo) > 0) {
    char16_t first[connect_link_size + 1] = {};
    get_item_text(1, first, int32_t(connect_link_size + 1), server_combo);
    set_edit_text(first, server_combo);
  } else {
    set_edit_text(u"", server_combo);
  }
  show_server_summary();
}

// Brings the hidden window back after a connection attempt. Returning to CHOOSING_SERVER is needed
// in both cases, since the Connect button is ignored in other states.
void on_server_silent() {
  if (client_state == UPGRADE_REQUIRED) {  // state 11: the login was answered
    show_connect_hints();
  } else {
    set_hint_lines_visible(true);
    for (int32_t i = 0; i < 3; ++i) set_hint_line(i, user_text(dead_server_lines[i]));
  }
  set_window_visible(connect_window, true);
  set_client_state(CHOOSING_SERVER);
}

// Uses the function given to set_connect_resolver, or the platform's lookup when none is set.
std::vector<net_address> resolve(std::string_view host) {
  return resolver ? resolver(host) : resolve_host_name(host);
}

// Builds the text shown after a successful lookup, with the resolved address in place of the host
// name. Port 13000 is left out, and so is a path of just "/" with nothing after it; path and rest
// are cut to 64 characters each.
std::string shown_link(const url_record& url, const std::string& address, uint16_t port) {
  std::string link = std::string(url.scheme) + "://" + address;
  if (port != default_connect_port) link += ":" + std::to_string(port);
  std::string path = url.path, rest = url.rest;
  if (path.size() + rest.size() > 1) link += path.substr(0, 64) + rest.substr(0, 64);
  return link;
}

}  // namespace

// The order of the three steps sets the order in the combo and decides repeats: a link already
// added from the recent rows is not added again when a learned server or a later row has it too.
std::vector<std::string> collect_server_links(bool login_flag, uint32_t now) {
  std::vector<std::string> links;
  inventory_transaction transaction;
  add_client_urls(links, login_flag, search_last, [](int64_t dtf) { return dtf > int64_t(fixed_entry_dtf); });
  for (const learned_server& server : read_learned_servers(now)) {
    if (hidden_row(server.restricted, login_flag)) continue;
    if (!add_link_once(links, server.link) && server.link.size() > connect_link_size)
      write_trace("warning: connect list: a learned link of %d bytes is skipped\n", int32_t(server.link.size()));
  }
  add_client_urls(links, login_flag, search_less_or_equal, [](int64_t dtf) { return dtf <= int64_t(fixed_entry_dtf); });
  return links;
}

// Asks two tables. CLIENT_URL2 is searched by the checksum of the link text, then SERVER_URL2 by
// host and port; when both have a row, the second replaces the first one's fields. With no match,
// found keeps its default.
server_info lookup_server_info(std::string_view link) {
  server_info info;
  inventory_transaction transaction;
  uint8_t row[client_url_domain::row_size] = {};
  std::array<uint8_t, 16> checksum = server_url_checksum(link);
  std::memcpy(row, checksum.data(), checksum.size());
  int32_t rc = db_retrieve(client_urls(), row, sizeof row, search_equal, "checksum");
  require_found_or_absent(rc, "lookup_server_info: CLIENT_URL2 unreadable");
  if (rc == 0) {
    info.found = 1;
    info.name = utf16_field_text(row + client_url_domain::title, known_server_text_units);
    for (size_t i = 0; i < 4; ++i)
      info.description[i] = utf16_field_text(row + client_url_domain::text + 64 * i, known_server_text_units);
    std::memcpy(info.picture_key.data(), row + client_url_domain::picture, 16);
    info.restricted = row[client_url_domain::setting];
  }
  url_record url{};
  std::string text(link);
  // Only a link whose path is "/" can match a learned server; the others keep the first answer.
  if (make_absolute_url(str_desc(text), url) != 0 || std::strcmp(url.path, "/") != 0) return info;
  // The primary key is the MD5 of the host, padded with zeros to its full field size, followed by
  // the port in little-endian order. A missing port is hashed as 13000, so a link with and without
  // ":13000" finds the same row.
  uint8_t key[known_server_url_size + 2] = {};
  std::memcpy(key, url.host, strnlen(url.host, url_host_size));
  put_u16le(key + known_server_url_size, uint16_t(url.port == 0 ? default_connect_port : url.port));
  uint8_t learned[known_server_row_size] = {};
  md5(key, sizeof key, learned);
  rc = db_retrieve(server_urls(), learned, sizeof learned, search_equal, "PRIMARY");
  require_found_or_absent(rc, "lookup_server_info: SERVER_URL2 unreadable");
  if (rc != 0) return info;
  info.found = 1;
  info.name = utf16_field_text(&learned[known_server_name], known_server_text_units);
  for (size_t i = 0; i < 4; ++i)
    info.description[i] = utf16_field_text(&learned[known_server_description] + 64 * i, known_server_text_units);
  std::memcpy(info.picture_key.data(), &learned[known_server_picture], 16);
  info.restricted = learned[known_server_restricted];
  return info;
}

// Takes effect at the window's next create event, so it has to be called before the window opens.
// An empty link turns the automatic connection off.
void set_connect_auto_link(std::string_view link) {
  window.auto_connect = !link.empty();
  window.command_line_link = std::string(link.substr(0, connect_link_size));
}

void set_connect_resolver(host_resolver seam) { resolver = std::move(seam); }

void fill_server_list(int32_t combo_id) {
  // The time is counted in whole score periods, the unit passed on to the score decay.
  uint32_t now = uint32_t(uint64_t(system_filetime()) / score_period_ticks);
  for (const std::string& link : collect_server_links(get_profile_login_flag() != 0, now))
    insert_item(get_item_count(combo_id) + 1, link, combo_id, item_attributes{});
}

// Needs the combo filled first, because an empty list asks the user to enter a link while a filled
// one asks for a choice.
void show_connect_hints() {
  if (get_profile_state() > hints_until_counter) {
    show_server_summary();
    return;
  }
  set_hint_line(0, user_text(get_item_count(server_combo) == 0 ? enter_link_hint : choose_server_hint));
  set_hint_line(1, user_text(then_connect_hint));
  set_hint_line(2, u"");
  set_hint_lines_visible(true);
}

void set_hint_lines_visible(bool visible) {
  show_controls(visible, first_hint, last_hint);
  show_controls(!visible, server_name, server_picture);
}

// Stores the visibility in the dialog's record as well as applying it to the window. Without a
// record or window system it does nothing.
void set_window_visible(int32_t dialog_id, bool visible) {
  window_handle handle = get_dialog_window(dialog_id);
  dialog_record* record = dialog_record_of(handle);
  window_system* system = dialog_window_system();
  if (!record || !system) return;
  record->show_cmd = visible ? 5 : 0;
  system->show_window(handle, visible);
}

// For a restricted server and a profile without the login flag, the description and picture are
// blanked but the name still appears.
void show_server_summary() {
  set_hint_lines_visible(false);
  server_info info = lookup_server_info(combo_edit_text());
  if (info.restricted != 0 && get_profile_login_flag() == 0) {
    for (std::u16string& line : info.description) line.clear();
    info.picture_key.fill(0);
  }
  set_text_w(info.name, server_name);
  for (int32_t i = 0; i < 4; ++i) set_text_w(info.description[size_t(i)], first_description + i);
  show_server_picture(info.picture_key);
}

// Called on every edit of the combo, so a picture already on screen is not drawn again. When the
// key is null or the cache has no picture, the area is cleared and the requested key is not
// remembered, so a later call tries the cache again.
void show_server_picture(const std::array<uint8_t, 16>& key) {
  if (key == window.shown_picture_key) return;
  std::optional<rgba_image> picture;
  if (!is_null_container_signature(key.data())) picture = cached_window_picture(key, 240, 110);
  if (!picture) {
    clear_server_picture();
    return;
  }
  set_image(0, 0, int32_t(picture->width), int32_t(picture->height), picture->pixels.data(), picture->pixels.size(),
            server_picture, true, false);
  window.shown_picture_key = key;
}

void clear_server_picture() {
  // Matches the background set by apply_client_look, so the empty picture area blends into the
  // window.
  set_draw_color(dark_background, server_picture);
  fill_rectangle(0, 0, 240, 110, server_picture);
  window.shown_picture_key.fill(0);
}

// Goes from the typed text to a sent login: parse the link, resolve the host, fill the login
// record, change the state, connect, send. Each step that fails before the state change leaves the
// state as it was.
void connect_to_selected_server() {
  write_trace("\n");
  write_trace("== Connect ==\n");
  login_record& login = login_state();
  // Emptied first, so an attempt that fails to parse or resolve leaves no link from an earlier
  // one.
  login.server_url.clear();
  set_hint_lines_visible(true);
  for (int32_t i = 0; i < 3; ++i) set_hint_line(i, u"");
  typed_link typed = read_typed_link(combo_edit_text());
  if (typed.attempt < 0) {
    write_trace("error: bad url '%s'\n", typed.link);
    show_failure_line(bad_link_line);
    return;
  }
  write_trace("%s\n", typed.link);
  uint16_t port = uint16_t(typed.url.port == 0 ? default_connect_port : typed.url.port);
  write_trace("connect to host=%s port=%d file=%s\n", typed.url.host, int32_t(port), typed.url.path);
  std::vector<net_address> found = resolve(typed.url.host);
  if (found.empty()) {
    show_failure_line(unknown_server_line);
    return;
  }
  std::string address = format_address(found.front());
  // The combo now shows the numeric address, while the login record keeps the link with the host
  // as typed.
  set_edit_text_from_text(shown_link(typed.url, address, port), server_combo);
  login.server_url = typed.link.substr(0, connect_link_size - 1);
  login.url_from_command_line = window.connecting_command_line_link;
  login.host = address;
  login.port = port;
  login.invite_text.fill(0);
  std::string path(trim_blanks(typed.url.path[0] == '/' ? typed.url.path + 1 : typed.url.path));
  // A path longer than the field is left out altogether rather than cut, and the field stays
  // zeroed.
  if (path.size() <= login.invite_text.size()) std::memcpy(login.invite_text.data(), path.data(), path.size());
  login.own_signature = get_own_signature();
  set_window_visible(connect_window, false);
  // The change is made only from CHOOSING_SERVER; in another state no connection is opened.
  if (!move_client_state(CHOOSING_SERVER, LOGIN_SENT)) return;
  int32_t session = client_io().net_connect(found.front(), port);
  if (session < 0) {
    // The state goes back before the message appears, so the Connect button works again at once.
    set_client_state(CHOOSING_SERVER);
    show_failure_line(unknown_server_line);
    return;
  }
  set_server_connection(session, {found.front(), port});
  send_client_login(login.own_signature);
}

void connect_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_connect_window(); return;
    case dialog_event_close: window_open_flag(connect_window) = 0; return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_edit_input:
      if (event->control_id == server_combo) show_server_summary();
      return;
    case dialog_event_button:
      // The state test makes a second press during a login do nothing, while Delete has no such
      // condition.
      if (event->control_id == connect_button && client_state == CHOOSING_SERVER) connect_to_selected_server();
      if (event->control_id == delete_button) delete_selected_link();
      return;
    case dialog_event_notify:
      if (event->data[1] == 100) on_server_silent();
      return;
    default: return;
  }
}

}  // namespace tavrin
