/*
 * Tests the choice of a server from the stored rows to the login job. The first part fills the
 * inventory database with used links and learned servers and checks the order in which they are
 * listed. The second drives the connect window on the null host, with a fake client io and a
 * resolver that answers from memory, so no network is needed. Opening, connecting and
 * notifications move the shared client state, and the tests check that state together with the
 * hint line and the window's visibility.
 */
#include "ui/connect_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/known_servers.h"
#include "client/core/layout_known_servers.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_money_records.h"
#include "protocol/jobs_login.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/ui/ui_fixture.h"

namespace tavrin {
namespace {

constexpr uint32_t today = 500000;  // five-minute periods
constexpr uint32_t periods_per_day = 288;

// scored_at counts five-minute periods like today, so a row can be made to look days old.
struct learned_row {
  const char* host;
  uint16_t port;
  std::u16string name;
  float day_score;
  uint32_t scored_at;
  uint8_t restricted = 0;
};

// The row starts with the MD5 of the host, zero-padded to its full field, followed by the port.
// The same bytes are then stored as the url field, so hash and field always agree. The host and
// the name must fit their fields, as neither copy checks a length.
void add_learned_server(const learned_row& learned) {
  uint8_t row[known_server_row_size] = {};
  uint8_t key[known_server_url_size + 2] = {};
  std::memcpy(key, learned.host, std::strlen(learned.host));
  put_u16le(key + known_server_url_size, learned.port);
  md5(key, sizeof key, row);
  std::memcpy(&row[known_server_url], key, sizeof key);
  for (size_t i = 0; i < learned.name.size(); ++i) put_u16le(&row[known_server_name + 2 * i], learned.name[i]);
  put_u16le(&row[known_server_description], u'D');
  put_u32le(&row[known_server_period], learned.scored_at);
  put_f32le(&row[known_server_score1], learned.day_score);
  row[known_server_restricted] = learned.restricted;
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  ASSERT_EQ(db_insert(inventory_tables.tables[inventory_server_urls], row, sizeof row), 0);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
}

// Links are remembered as unrestricted. For a restricted one the row is then fetched by the
// checksum in its first 16 bytes, changed and written back, all inside one transaction.
void add_used_link(const std::string& link, int64_t dtf, uint8_t restricted = 0) {
  ASSERT_TRUE(remember_server_url(true, dtf, link));
  if (restricted == 0) return;
  uint8_t row[client_url_domain::row_size] = {};
  auto checksum = server_url_checksum(link);
  std::memcpy(row, checksum.data(), 16);
  table_handle table = inventory_tables.tables[inventory_client_urls];
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  ASSERT_EQ(db_retrieve(table, row, sizeof row, search_equal, "checksum"), 0);
  row[client_url_domain::setting] = restricted;
  ASSERT_EQ(db_update(table, row, sizeof row, "checksum"), 0);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
}

// KEYS record 0 with only its own signature (bytes 0x51..0x60) filled.
void store_signature_only_keys() {
  uint8_t row[1816] = {};
  // The signature takes the last 16 bytes of the record: 4 + 1796 + 16 = 1816. The leading four
  // bytes stay zero, which makes it record 0.
  for (uint8_t i = 0; i < 16; ++i) row[4 + 1796 + i] = uint8_t(0x51 + i);
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  ASSERT_EQ(db_insert(inventory_tables.tables[inventory_keys], row, sizeof row), 0);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
}

using ServerList = WindowFolder;

TEST_F(ServerList, UsedLinksThenLearnedServersByDayScoreThenFixedEntries) {
  // Used links are listed from the highest time down, so 9000 comes before 5000. The tiny values 7
  // and 9 mark the fixed entries, which go after the learned servers, again with the higher one
  // first.
  add_used_link("tavrin://older.example", 5000);
  add_used_link("tavrin://newer.example", 9000);
  add_used_link("tavrin://fixed-a.example", 7);
  add_used_link("tavrin://fixed-b.example", 9);
  add_used_link("tavrin://hidden.example", 8000, 1);
  // 8 two days old counts as 2, below a fresh 3.
  add_learned_server({"aged.example", 13000, u"", 8.0f, today - 2 * periods_per_day});
  add_learned_server({"fresh.example", 14000, u"World", 3.0f, today});
  // The same link as a used one, in other letters: listed once.
  add_learned_server({"NEWER.example", 13000, u"", 50.0f, today});
  // A server-sent row whose link would pass the combo's 300 units.
  add_learned_server({std::string(255, 'l').c_str(), 14000, std::u16string(32, u'n'), 40.0f, today});
  // Two learned rows are absent despite their high scores. NEWER.example repeats a used link, and
  // the long one would need 9 + 255 + 6 + 2 + 32 = 304 units with its scheme, port, separator and
  // name.
  const std::vector<std::string> expected = {
      "tavrin://newer.example",          "tavrin://older.example", "tavrin://fresh.example:14000/#World",
      "tavrin://aged.example",           "tavrin://fixed-b.example", "tavrin://fixed-a.example",
  };
  EXPECT_EQ(collect_server_links(false, today), expected);
  // With the login flag the restricted link joins the used ones by its time: 8000 falls between
  // 9000 and 5000, which is index 1.
  std::vector<std::string> with_login = collect_server_links(true, today);
  EXPECT_EQ(with_login.size(), expected.size() + 1);
  EXPECT_EQ(with_login[1], "tavrin://hidden.example") << "restricted rows show with the login flag";
}

TEST_F(ServerList, KnownLinksShowTheirNameAndDescription) {
  add_learned_server({"named.example", 13000, u"Named World", 1.0f, today});
  // The link names no port, so it matches the row stored under the default port 13000.
  server_info info = lookup_server_info("tavrin://named.example/");
  EXPECT_EQ(info.found, 1);
  EXPECT_EQ(info.name, u"Named World");
  EXPECT_EQ(info.description[0], u"D");
  EXPECT_EQ(lookup_server_info("tavrin://unknown.example/").found, 0);
}

// The client state starts at OPEN_CONNECT_WINDOW, which open_connect() needs. The resolver notes
// each host it is asked for, and the fake io records connections and jobs instead of making them.
class ConnectWindow : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    io.next_connection = 7;
    set_client_io(&io);
    // One host name has no address, which gives the unknown-server case. Every other name gets two
    // addresses, so a test can tell which of them is used.
    set_connect_resolver([this](std::string_view host) {
      asked.emplace_back(host);
      if (host == "nowhere.example") return std::vector<net_address>{};
      return std::vector<net_address>{make_ipv4_mapped(127, 0, 0, 1), make_ipv4_mapped(10, 0, 0, 2)};
    });
    set_client_state(OPEN_CONNECT_WINDOW);
  }
  void TearDown() override {
    WindowFolder::TearDown();
    // The resolver captures this fixture and the client io points into it, so both are taken back
    // before the fixture goes away. The connection and the client state are shared as well and
    // return to their resting values.
    set_connect_resolver(nullptr);
    set_client_io(nullptr);
    set_server_connection(-1, {});
    set_client_state(CHECK_KEYS);
  }
  // The state must be OPEN_CONNECT_WINDOW beforehand; the move fails otherwise. A test that opens
  // the window again has to set that state first.
  void open_connect() {
    ASSERT_TRUE(move_client_state(OPEN_CONNECT_WINDOW, CHOOSING_SERVER));
    open_if_closed_window(connect_window);
  }
  // The text goes into control 101 and the connect call reads it from the current dialog, so both
  // run on the window's thread with the dialog set.
  void type_and_connect(const std::u16string& text) {
    windows.run_there([&] {
      set_current_dialog(dialog_of(connect_window));
      set_edit_text(text, 101);
      connect_to_selected_server();
      set_current_dialog(nullptr);
    });
  }
  std::string first_entry() {
    // Room for the 300 units that a listed link may have, and a terminating zero.
    char entry[301] = {};
    windows.run_there([&] {
      set_current_dialog(dialog_of(connect_window));
      get_item_text_8bit(1, entry, int32_t(sizeof entry), 101);
      set_current_dialog(nullptr);
    });
    return entry;
  }
  bool shown() {
    bool visible = false;
    windows.run_there([&] { visible = dialog_of(connect_window)->show_cmd != 0; });
    return visible;
  }
  std::string hint() {
    // Reads the hint from the control dump as the text between the first two quotes after control
    // 103, so a hint that itself held a quote would be cut short.
    std::string text = controls(connect_window);
    size_t at = text.find("text 103 ");
    size_t open = text.find('"', at), close = text.find('"', open + 1);
    return text.substr(open + 1, close - open - 1);
  }
  fake_client_io io;
  std::vector<std::string> asked;
};

TEST_F(ConnectWindow, EachFailureExplainsItselfInTheWindow) {
  open_connect();
  struct failure_case {
    std::u16string typed;
    const char* line;
  };
  // The empty text fails while the link is read, and the second one only when the resolver returns
  // no address. Both leave the window open for another try, and nothing is sent.
  const failure_case cases[] = {
      {u"", " This tavrin:// link is incorrect, please correct it."},
      {u"nowhere.example", " This server does not exist, please choose another one."},
  };
  for (const failure_case& c : cases) {
    type_and_connect(c.typed);
    EXPECT_EQ(hint(), c.line);
    EXPECT_TRUE(shown());
    EXPECT_EQ(client_state, CHOOSING_SERVER);
  }
  EXPECT_TRUE(io.puts.empty());
}

TEST_F(ConnectWindow, ATypedLinkLogsInToTheFirstAddressAndHidesTheWindow) {
  // The login job carries the client's own signature, so a key record must exist before
  // connecting.
  store_signature_only_keys();
  open_connect();
  type_and_connect(u"  tavrin://Example.org:14000  ");
  // The blanks around the link are dropped and the host is asked for in lower case, without scheme
  // or port.
  EXPECT_EQ(asked, std::vector<std::string>{"example.org"});
  EXPECT_EQ(client_state, LOGIN_SENT);
  EXPECT_FALSE(shown());
  ASSERT_EQ(io.connects.size(), 1u);
  EXPECT_EQ(io.connects[0].address, make_ipv4_mapped(127, 0, 0, 1));
  EXPECT_EQ(io.connects[0].port, 14000);
  std::vector<std::vector<uint8_t>> logins = io.jobs_of(REQUEST_TYPE_CLIENT_LOGIN);
  ASSERT_EQ(logins.size(), 1u);
  // Little-endian fields: 8A 84 1E 00 is 0x001E848A = 2000010, and 31 01 is 0x0131 = 305. The 16
  // signature bytes follow, which makes 22 bytes in all.
  const std::vector<uint8_t> golden = {0x8A, 0x84, 0x1E, 0x00, 0x31, 0x01, 0x51, 0x52, 0x53, 0x54, 0x55,
                                       0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60};
  EXPECT_EQ(logins[0], golden) << "type 2000010, version 305, the own signature";
  // No answer: the window comes back with the dead-server lines.
  notify_dialog(connect_window, 100);
  EXPECT_EQ(hint(), " This server seems to be dead.");
  EXPECT_TRUE(shown());
  EXPECT_EQ(client_state, CHOOSING_SERVER);
}

// A link from the command line is listed first and used at once; the window
// shows itself only when that link fails, and the link is used once per run.
TEST_F(ConnectWindow, ACommandLineLinkConnectsWithoutShowingTheWindow) {
  store_signature_only_keys();
  struct auto_case {
    const char* link;
    bool connects;
    const char* line;
  };
  const auto_case cases[] = {
      {"tavrin://example.org:14000/", true, ""},
      {"tavrin://nowhere.example/", false, " This server does not exist, please choose another one."},
  };
  for (const auto_case& c : cases) {
    SCOPED_TRACE(c.link);
    // Connections are counted per case, so those of the previous case are removed.
    io.connects.clear();
    set_client_state(OPEN_CONNECT_WINDOW);
    // The link has to be set before the window opens, because opening is what uses it.
    set_connect_auto_link(c.link);
    open_connect();
    EXPECT_EQ(shown(), !c.connects);
    EXPECT_EQ(client_state, c.connects ? LOGIN_SENT : CHOOSING_SERVER);
    EXPECT_EQ(io.connects.size(), c.connects ? 1u : 0u);
    EXPECT_EQ(hint(), c.line);
    if (c.connects) {
      EXPECT_TRUE(login_state().url_from_command_line);
    }
    // The link heads the list whether or not it connected, so the user can correct or retry it.
    EXPECT_EQ(first_entry(), c.link);
    close_dialog(connect_window);
    // Opened again (after a disconnection): no second connection.
    set_client_state(OPEN_CONNECT_WINDOW);
    // The link was not set again, so the window now shows itself and the number of connections
    // stays the same.
    open_connect();
    EXPECT_TRUE(shown());
    EXPECT_EQ(io.connects.size(), c.connects ? 1u : 0u);
    close_dialog(connect_window);
  }
}

TEST_F(ConnectWindow, AfterALoginAnswerTheSilenceShowsTheUsualHints) {
  // An entry in the list makes the hint ask for a choice; with an empty list it would ask for a
  // link to be typed instead.
  add_used_link("tavrin://a.example", 9000);
  open_connect();
  // Sets the state directly in place of a real answer. The same notification in LOGIN_SENT would
  // report a dead server.
  set_client_state(UPGRADE_REQUIRED);  // state 11, the login was answered
  notify_dialog(connect_window, 100);
  EXPECT_EQ(hint(), " Please choose a server by clicking on the square ________________?");
  EXPECT_EQ(client_state, CHOOSING_SERVER);
}

TEST_F(ConnectWindow, DeletingTheOnlyEntryLeavesTheEnterHint) {
  add_used_link("tavrin://only.example", 9000);
  open_connect();
  windows.run_there([&] {
    set_current_dialog(dialog_of(connect_window));
    // Control 110 is the Delete button. The hints are then refreshed by a direct call, so the test
    // does not wait for a notification.
    dialog_event press{connect_window, dialog_event_button, 110, {}};
    connect_window_handler(&press);
    show_connect_hints();
    set_current_dialog(nullptr);
  });
  EXPECT_EQ(hint(), " Please enter a tavrin:// link");
  // Asked with the login flag, which also lists restricted rows, so an empty result means the link
  // was removed and not merely hidden.
  EXPECT_TRUE(collect_server_links(true, today).empty()) << "the row is gone from INVENTORY.DB";
}

TEST_F(ConnectWindow, PicturesWithHintsAndWithAServerSummary) {
  add_used_link("tavrin://first.example", 9000);
  add_learned_server({"summary.example", 13000, u"Summary World", 5.0f, today});
  for (int32_t scale : {1, 2}) {
    set_gui_scale(scale);
    // The previous pass left the state at CHOOSING_SERVER, from which open_connect() could not
    // move, so it is set anew for each scale.
    set_client_state(OPEN_CONNECT_WINDOW);
    open_connect();
    EXPECT_TRUE(matches_golden(painted(connect_window), ui_goldens / ("connect_hints_scale" + std::to_string(scale) + ".png")));
    windows.run_there([&] {
      set_current_dialog(dialog_of(connect_window));
      // The typed link matches the learned server stored above, so the second picture shows its
      // name and description in place of the hints.
      set_edit_text(u"tavrin://summary.example/", 101);
      show_server_summary();
      set_current_dialog(nullptr);
    });
    EXPECT_TRUE(matches_golden(painted(connect_window), ui_goldens / ("connect_summary_scale" + std::to_string(scale) + ".png")));
    close_all();
  }
}

}  // namespace
}  // namespace tavrin
