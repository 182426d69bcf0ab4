// Area loading over the real transport: a client-core process logs in to a
// server process and asks for the areas around it; a second login from the
// same folder names the stamps it stored; the chat edition asks for none.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

struct enter_line {
  uint32_t areas, stamped;
};

// The -1 defaults mark what was never reported: status keeps it when the client did not exit
// normally, loading when its line is absent. Neither can then pass for a real 0 or 1.
struct client_report {
  int status = -1;
  std::vector<enter_line> enters;
  uint32_t rows = 0;
  int loading = -1;
};

class AreaLoadingProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    base_ = std::filesystem::path(testing::TempDir()) / ("tavrin_area_loading_" + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    std::filesystem::create_directories(client_folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(server_folder_, port_);
    std::filesystem::copy_file(seeded_inventory(), client_folder_ / "INVENTORY.DB");
  }
  void TearDown() override {
    // The server is stopped first because it runs in the folder tree deleted next.
    server_.stop();
    std::filesystem::remove_all(base_);
  }

  static std::filesystem::path seeded_inventory() { return test::suite_inventory_path("area_loading"); }
  // The inventory is made once for the suite, and SetUp copies it into each test's client folder.
  static void SetUpTestSuite() { test::make_suite_inventory("area_loading", "Bruno"); }
  static void TearDownTestSuite() { std::filesystem::remove(seeded_inventory()); }

  // Runs the client program to its end in the client folder and parses what it printed. Cache and
  // trace stay in that folder between calls, so a second call in one test continues from the first
  // one's cache.
  client_report run_client(const char* role) {
    std::string program = TAVRIN_AREA_LOADING_CLIENT, out = (client_folder_ / "client.out").string();
    std::string link = "tavrin://127.0.0.1:" + std::to_string(port_) + "/";
    std::string role_text = role;
    pid_t pid = ::fork();
    if (pid == 0) {
      // The client opens its databases by relative name, so the folder must be changed before it
      // starts. Exit code 127 means that this step or the exec failed.
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      char* argv[] = {program.data(), role_text.data(), link.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    client_report report;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) report.status = WEXITSTATUS(status);
    std::istringstream lines(read_text(client_folder_ / "client.out"));
    std::string word;
    // Reads word by word: "enter 9 0" becomes one entry with 9 areas and 0 stamped, and words it
    // does not know are skipped.
    while (lines >> word) {
      if (word == "enter") {
        enter_line e{};
        lines >> e.areas >> e.stamped;
        report.enters.push_back(e);
      } else if (word == "rows") {
        lines >> report.rows;
      } else if (word == "loading") {
        lines >> report.loading;
      }
    }
    return report;
  }
  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }

  std::filesystem::path base_;
  // Repeats the path of base_, which SetUp fills only later, because server_ needs its folder at
  // construction. The order of these members matters: client_folder_ and server_ are both built
  // from this one.
  std::filesystem::path server_folder_ = std::filesystem::path(testing::TempDir()) /
                                         ("tavrin_area_loading_" + std::to_string(process_id())) / "server";
  std::filesystem::path client_folder_ = server_folder_.parent_path() / "client";
  uint16_t port_ = 0;
  server_process server_{server_folder_};
};

TEST_F(AreaLoadingProcess, TheFullClientLoadsAreasAndSendsItsStampsOnTheNextLogin) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();

  client_report first = run_client("full");
  ASSERT_EQ(first.status, 0) << client_trace();
  ASSERT_FALSE(first.enters.empty()) << client_trace();
  for (const enter_line& e : first.enters) EXPECT_EQ(e.stamped, 0u) << "nothing cached yet";
  // The client counts frames until it has at least 25 rows or its wait ceiling passes, so a lower
  // number here means it ran out of time.
  EXPECT_GE(first.rows, 25u) << client_trace();
  EXPECT_EQ(first.loading, 1);
  EXPECT_TRUE(server_.trace_shows("REQUEST_TYPE_ENTER_MULTIPLE_AREAS")) << server_.trace();
  EXPECT_NE(client_trace().find("store event 6001100 in event_cache"), std::string::npos) << "AREAS_ENTERED held";

  // Same folder, hence the same cache: the stamps stored by the first run are what this one sends.
  client_report second = run_client("full");
  ASSERT_EQ(second.status, 0) << client_trace();
  ASSERT_FALSE(second.enters.empty());
  EXPECT_GT(second.enters[0].stamped, 0u) << "the areas of the first visit carry their stamps";
  // Checks only the first request, where every area named must carry a stamp.
  EXPECT_EQ(second.enters[0].stamped, second.enters[0].areas);
}

TEST_F(AreaLoadingProcess, TheChatEditionNeverLoadsAreas) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  client_report chat = run_client("chat");
  ASSERT_EQ(chat.status, 0) << client_trace();
  // The chat client runs some 300 frames before reporting, so an empty list means no request was
  // put during that time.
  EXPECT_TRUE(chat.enters.empty());
  EXPECT_EQ(chat.loading, 0);
  EXPECT_EQ(chat.rows, 0u);
}

}  // namespace
}  // namespace tavrin
