// The module reset over the real transport: a client-core process logs in to
// a first server process, leaves it, and logs in to a second one; after the
// reset no module holds anything of the first world (every value as at a
// fresh start), and the second login fills them again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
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

namespace tavrin {
namespace {

// One stage's values as printed, in order: "name value".
using stage_values = std::vector<std::string>;

// What one client run left behind: its exit code and the values it printed, grouped by stage.
struct reset_report {
  // Stays -1 when the fork or the wait fails or a signal ends the client. 127 is what the child
  // returns when it cannot change folder, redirect its output or start the program.
  int status = -1;
  std::map<std::string, stage_values> stages;
};

class ModuleResetProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(first_folder_);
    std::filesystem::create_directories(second_folder_);
    std::filesystem::create_directories(client_folder_);
    // Both ports stay within 13000 to 15999 and differ, because the second lies half the range of
    // 3000 further on. Process id 1000 gives 15000 % 3000 = 0, so 13000 and 14500.
    first_port_ = uint16_t(13000 + (process_id() * 13 + 2000) % 3000);
    second_port_ = uint16_t(13000 + (first_port_ - 13000 + 1500) % 3000);
    prepare_server_folder(first_folder_, first_port_);
    prepare_server_folder(second_folder_, second_port_);
    test::seed_client_inventory(client_folder_ / "INVENTORY.DB", "Carla");
  }
  void TearDown() override {
    // The servers work in folders below base_, so they are stopped before it is removed.
    first_.stop();
    second_.stop();
    std::filesystem::remove_all(base_);
  }


  // Runs the client to its end in a child process and sorts its printed lines into stages. It
  // blocks until the child has ended.
  reset_report run_client(const char* role) {
    // The strings are built before the fork, so the child only has to point argv at them.
    std::string program = TAVRIN_RESET_CLIENT, out = (client_folder_ / "client.out").string();
    std::string first = "tavrin://127.0.0.1:" + std::to_string(first_port_) + "/";
    std::string second = "tavrin://127.0.0.1:" + std::to_string(second_port_) + "/";
    std::string role_text = role;
    pid_t pid = ::fork();
    if (pid == 0) {
      // The client must run in its own folder, where the seeded inventory lies and where
      // client_trace() looks for the trace. _exit leaves the child without running the exit
      // handlers or flushing the buffers copied from the test process.
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      char* argv[] = {program.data(), role_text.data(), first.data(), second.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    reset_report report;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) report.status = WEXITSTATUS(status);
    // Read only after the wait, when the client can no longer add to the file.
    std::istringstream lines(read_text(client_folder_ / "client.out"));
    std::string name, value, stage;
    // The output is read as pairs of words. "stage fresh" followed by "areas 0" files "areas 0"
    // under "fresh", so neither a name nor a value may contain a space.
    while (lines >> name >> value) {
      if (name == "stage")
        stage = value;
      else
        report.stages[stage].push_back(name + " " + value);
    }
    return report;
  }
  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }

  // The process id keeps test processes that run at the same time out of each other's folders.
  std::filesystem::path base_ =
      std::filesystem::path(testing::TempDir()) / ("tavrin_module_reset_" + std::to_string(process_id()));
  std::filesystem::path first_folder_ = base_ / "first", second_folder_ = base_ / "second",
                        client_folder_ = base_ / "client";
  uint16_t first_port_ = 0, second_port_ = 0;
  // Members are initialised in the order of declaration, so the servers have to stay below the
  // folders they are built from.
  server_process first_{first_folder_}, second_{second_folder_};
};

// The space after the name makes the match exact: "area" does not find the entry "areas 3". A name
// that was not printed gives an empty string.
std::string value_of(const stage_values& values, const std::string& name) {
  for (const std::string& entry : values)
    if (entry.rfind(name + " ", 0) == 0) return entry.substr(name.size() + 1);
  return "";
}

// Keeps the order of the remaining entries, since the two lists are compared entry by entry.
stage_values without_place(const stage_values& values) {
  stage_values kept;
  for (const std::string& entry : values)
    if (entry.rfind("place_", 0) != 0) kept.push_back(entry);
  return kept;
}

TEST_F(ModuleResetProcess, ASecondServerFindsNothingOfTheFirst) {
  ASSERT_TRUE(first_.start());
  ASSERT_TRUE(second_.start());
  // No client starts before both servers have traced this line.
  ASSERT_TRUE(first_.trace_shows("info: starting channel threads ..")) << first_.trace();
  ASSERT_TRUE(second_.trace_shows("info: starting channel threads ..")) << second_.trace();
  // Both roles run one after the other against the same two servers and in the same client folder.
  for (const char* role : {"full", "chat"}) {
    SCOPED_TRACE(role);
    reset_report report = run_client(role);
    ASSERT_EQ(report.status, 0) << client_trace() << first_.trace() << second_.trace();
    // Adding a key to a std::map does not move its other entries, so the four references stay
    // valid. A stage the client never printed becomes an empty list.
    const stage_values& fresh = report.stages["fresh"];
    const stage_values& first = report.stages["first"];
    const stage_values& reset = report.stages["reset"];
    const stage_values& second = report.stages["second"];
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(first, fresh) << "the first world filled the modules";
    if (std::string(role) == "full") {
      EXPECT_NE(value_of(first, "areas"), "0") << "the full client entered areas";
    }
    // The reset puts the own avatar at a start place of its own choosing: the
    // place is left out of the comparison.
    EXPECT_EQ(without_place(reset), without_place(fresh)) << "nothing of the first server is left";
    EXPECT_FALSE(second.empty()) << "the second login went through";
  }
  // The first server must have been told that the client left; a connection that merely broke off
  // would not show this request.
  EXPECT_TRUE(first_.trace_shows("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW")) << first_.trace();
  EXPECT_TRUE(first_.trace_shows("(USER=Carla IP=127.0.0.1:")) << first_.trace();
  EXPECT_TRUE(second_.trace_shows("(USER=Carla IP=127.0.0.1:")) << second_.trace();
}

}  // namespace
}  // namespace tavrin
