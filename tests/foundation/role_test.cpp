#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/role.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(Role, ChosenFromTheFileNameOnly) {
  struct {
    const char* path;
    uint8_t role;
  } cases[] = {
      {"C:\\games\\tavrin_Server.exe", role_server},
      {"/opt/tavrin/chatserver", role_server},
      {"/opt/tavrin/Chat", role_chat},
      {"/opt/tavrin/tavrin", role_full_client},
      {"/srv/server/tavrin", role_full_client},
      {"D:\\server\\chat\\tavrin.exe", role_full_client},
      {"tavrin_SERVER", role_server},
      {"/home/me/CHATTY", role_chat},
  };
  for (auto& c : cases) EXPECT_EQ(role_from_path(c.path), c.role) << c.path;
}

// Runs the built binary through a link of the given name in a fresh folder
// and returns what it did: "server" when it stays up and writes its trace
// there, otherwise what it printed.
std::string run_through_link(const fs::path& folder, const std::string& name) {
  fs::path link = folder / name;
  fs::create_symlink(fs::path(TAVRIN_BINARY_DIR) / "tavrin", link);
  fs::path output = folder / (name + ".out");
  pid_t child = fork();
  if (child == 0) {
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    (void)out;
    // A client registers its URL scheme in the user's folders: these.
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    // A client opens its main window without a display and closes it at once.
    setenv("TAVRIN_HOST", "null", 1);
    setenv("TAVRIN_TEST_CLOSE_AT_START", "1", 1);
    execl(link.c_str(), link.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string result;
  for (wait_deadline d; d.open();) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::ifstream in(output);
      std::getline(in, result);
      return result;
    }
    if (fs::exists(folder / "tavrin_server.tra")) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return "server";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return "no answer";
}

TEST(Role, RealLinksToTheBinaryRunTheirRole) {
  struct {
    const char* folder;
    const char* name;
    const char* outcome;
  } cases[] = {
      {"a", "tavrin_Server", "server"},
      {"b", "chatserver", "server"},
      // Both client editions run their start-up up to the main window.
      {"c", "Chat", "The main window opened."},
      {"d", "tavrin", "The main window opened."},
      {"server", "tavrin", "The main window opened."},
  };
  fs::path base = fs::temp_directory_path() / ("tavrin-role-" + std::to_string(getpid()));
  fs::remove_all(base);
  for (auto& c : cases) {
    fs::path folder = base / c.folder;
    fs::create_directories(folder);
    std::ofstream(folder / "tavrin_server.ini") << "[settings]\ntrace=yes\n";
    EXPECT_EQ(run_through_link(folder, c.name), c.outcome) << c.folder << "/" << c.name;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace tavrin
