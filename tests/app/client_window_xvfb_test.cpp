// The chat edition on a real X server (an Xvfb of its own, ended by its id):
// with a profile and keys already made it opens its window titled with the
// avatar's name and the connect status, and keeps it at least 400 x 150.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/installation_keys.h"
#include "client/core/layout_profile.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace tavrin {
namespace {

// Fills the inventory in this process before the client starts, and closes it at the end so that
// the client can open it. A failing ASSERT leaves only this function, not the test.
void seed_profile_and_keys(const std::filesystem::path& folder, std::u16string_view name) {
  ASSERT_EQ(open_inventory_database((folder / "INVENTORY.DB").string()), 0);
  preferences = preferences_start_values();
  load_preferences((folder / "preferences.dat").string());
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  profile_block block = read_profile_block();
  // The name is stored as UTF-16 little-endian, two bytes a unit: 'C' goes to offset 0 of the
  // field, 'a' to 2, and "Carol" takes 10 bytes. The other bytes stay as read_profile_block gave
  // them.
  for (size_t i = 0; i < name.size(); ++i) put_u16le(&block[profile::avatar_name + 2 * i], name[i]);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  key_generation_hooks hooks;
  // Generation time grows steeply with the key size, so a short key keeps the test quick.
  hooks.bits = 1024;
  // The name was saved just above, so it can be reported as ready at once.
  hooks.name_ready = [] { return true; };
  // Called directly and not on a thread of its own, so the keys are finished before the inventory
  // is closed.
  ASSERT_TRUE(key_generation_thread(hooks));
  close_inventory_database();
}

TEST(ClientWindowOnX, TheChatEditionShowsItsTitleAndKeepsItsSmallestSize) {
  if (!program_exists("Xvfb") || !program_exists("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
  install_default_db_page_cipher();
  std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tavrin_client_x_" + std::to_string(process_id()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "home");
  std::ofstream(folder / "tavrin.ini") << "[settings]\ntrace=yes\n";
  // The chat edition is the same program under another file name.
  std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder / "tavrin_chat");
  seed_profile_and_keys(folder, u"Carol");

  xvfb_server x;
  ASSERT_TRUE(x.start(folder, "1024x768x24"));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    // WAYLAND_DISPLAY goes as well, so the client is left with the test's own X display as its
    // only screen. Dropping the whole TAVRIN_ group keeps test settings of the calling shell out
    // of the client.
    if (key == "HOME" || key == "LANG" || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
        key.rfind("XDG_", 0) == 0 || key.rfind("TAVRIN_", 0) == 0)
      continue;
    env.push_back(entry);
  }
  for (const std::string& extra : std::vector<std::string>{"LANG=C", "DISPLAY=" + x.display(), "HOME=" + (folder / "home").string(),
                            "XDG_DATA_HOME=" + (folder / "data").string(),
                            "XDG_CONFIG_HOME=" + (folder / "config").string(),
                            "TAVRIN_TEST_FREE_DISK_BYTES=1099511627776"})  // no low-disk box
    env.push_back(extra);
  // The client's output goes to files in its folder, and the client is
  // ended by its id however the test ends.
  test::child_process client;
  // The client is declared after x, so an early return from a failed ASSERT destroys it first,
  // while its X server still exists.
  ASSERT_TRUE(client.start({folder / "tavrin_chat", {}, folder, folder / "stdout.txt", folder / "stderr.txt", env}));

  const std::string title = "Carol - Connect - Ondavi v305.119";
  std::string window;
  // The window appears some time after the start, so the search repeats every 50 ms until it
  // prints an id or the deadline passes.
  for (wait_deadline d; d.open() && window.empty(); std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    window = run_on(x.display(), "xdotool search --name '^" + title + "$'");
  ASSERT_FALSE(window.empty()) << "no window named " << title;
  // The search prints one id per line; the first is used from here on.
  window = window.substr(0, window.find('\n'));
  EXPECT_EQ(run_on(x.display(), "xdotool getwindowname " + window), title);

  // 300 x 100 is below the minimum in both directions, so both limits have to act to give 400 x
  // 150.
  run_on(x.display(), "xdotool windowsize " + window + " 300 100");
  std::string geometry;
  // A resize takes effect after the command has returned, so the size is polled. If it never fits,
  // the last answer goes into the failure message.
  for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    geometry = run_on(x.display(), "xdotool getwindowgeometry " + window);
    if (geometry.find("Geometry: 400x150") != std::string::npos) break;
  }
  EXPECT_NE(geometry.find("Geometry: 400x150"), std::string::npos) << geometry;

  // This folder lies outside the test's own, so the picture outlasts the cleanup below.
  std::filesystem::path artefacts = std::filesystem::path(TAVRIN_BINARY_DIR) / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  run_on(x.display(), "import -window root PNG24:" + (artefacts / "tavrin_chat_connect.png").string());
  EXPECT_TRUE(std::filesystem::exists(artefacts / "tavrin_chat_connect.png"));

  // The client is stopped before its folder is removed, so that it cannot write files there during
  // the removal.
  client.stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin
