// Two clients started in one folder: the second asks the first to come to
// the front and ends, unless the user allowed several clients on one
// inventory.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/preferences.h"
#include "database/page_cipher.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/app/client_environment.h"
#include "tests/support/wait_ceiling.h"

extern char** environ;

namespace tavrin {
namespace {

// Gives an empty string for a file that doesn't exist, so a trace can be polled before the client
// has created it.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClientInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test process opens the inventory itself in the second test, so it needs the page cipher
    // too, not just the clients.
    install_default_db_page_cipher();
    folder_ = std::filesystem::path(testing::TempDir()) / ("tavrin_instances_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "home");
    // The tests follow a client through its trace file, so tracing has to be on.
    std::ofstream(folder_ / "tavrin.ini") << "[settings]\ntrace=yes\n";
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin");
  }
  void TearDown() override {
    // Only clients that haven't been waited for are listed here. Each is killed and reaped before
    // the folder it runs in is removed.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  // Starts the client; with close_at_start it closes its window once open.
  pid_t start(bool close_at_start, const std::string& output) {
    // The strings are built before the fork and outlive the pointer arrays, which point into them.
    // No string may be added to env once envp is filled, as the vector could move them.
    std::vector<std::string> env = client_environment(folder_);
    if (close_at_start) env.push_back("TAVRIN_TEST_CLOSE_AT_START=1");
    std::string path = (folder_ / "tavrin").string();
    std::string out = (folder_ / output).string();
    std::vector<char*> argv{path.data(), nullptr}, envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    running_.push_back(pid);
    return pid;
  }
  // The exit code, or -1 when the process did not end within the ceiling.
  int wait_exit(pid_t pid) {
    // Polls instead of blocking, so a client that hangs fails the test and doesn't stall it. A
    // client ended by a signal also gives -1. Once reaped, the process leaves the list, because
    // its number may be given to another process.
    for (wait_deadline d; d.open();) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // With WNOHANG the call returns 0 only while the child exists and hasn't ended.
  bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  bool trace_says(const std::string& text) { return text_of(folder_ / "tavrin.tra").find(text) != std::string::npos; }
  bool wait_for_trace(const std::string& text) {
    for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (trace_says(text)) return true;
    return false;
  }

  std::filesystem::path folder_;
  std::vector<pid_t> running_;
};

constexpr const char* started = "info: no renderer runs";
constexpr const char* raised = "info: another client asked to raise the main window";

TEST_F(ClientInstances, ASecondStartRaisesTheFirstAndEnds) {
  pid_t first = start(false, "first.out");
  // The second client may start only when the first is up; otherwise there might be no running
  // client to find.
  ASSERT_TRUE(wait_for_trace(started));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "tavrin_occurence.tmp"));
  // The file holds the first client's process number in decimal digits and nothing else, not even
  // a line end.
  EXPECT_EQ(text_of(folder_ / "tavrin_occurence.tmp"), std::to_string(first));
  // Should the second client open a window after all, this makes it close by itself, and the
  // output check below reports it.
  pid_t second = start(true, "second.out");
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_EQ(text_of(folder_ / "second.out"), "") << "the second never opened its window";
  EXPECT_TRUE(wait_for_trace(raised));
  EXPECT_TRUE(still_running(first));
}

TEST_F(ClientInstances, SeveralAppsOnOneInventoryRunSideBySide) {
  // A first run makes the inventory; the setting is then turned on.
  EXPECT_EQ(wait_exit(start(true, "setup.out")), 0);
  ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
  // The preferences are loaded before one of them is changed, so saving keeps the other values.
  // The inventory is closed again before the clients open it.
  load_preferences((folder_ / "preferences.dat").string());
  preferences[preference::several_instances] = 1;
  save_preferences();
  close_inventory_database();
  // The setup run has left its own trace. Without the removal the wait below could find that run's
  // line and go on before the first client is up.
  std::filesystem::remove(folder_ / "tavrin.tra");

  pid_t first = start(false, "first.out");
  ASSERT_TRUE(wait_for_trace(started));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "tavrin_occurence.tmp"));
  pid_t second = start(true, "second.out");
  EXPECT_EQ(wait_exit(second), 0);
  // A search from the end limited to position 0 matches only at the start, so the output must
  // begin with this line.
  EXPECT_EQ(text_of(folder_ / "second.out").rfind("The main window opened.\n", 0), 0u);
  EXPECT_TRUE(still_running(first));
  // The second client has already ended here, so a request to raise the first would have been sent
  // by now.
  EXPECT_FALSE(trace_says(raised));
}

}  // namespace
}  // namespace tavrin
