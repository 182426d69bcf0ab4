// A new user's first start of the chat edition on a real X server (an Xvfb
// of its own) with a server process: the installation notice shows while
// the keys are made, My Profile takes a typed name, the Connect window
// takes a typed address and the client enters the world. Screenshots of the
// steps are kept in test-artefacts/. Every process is ended by its id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/free_port.h"

extern char** environ;

namespace tavrin {
namespace {

class FirstStartOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    std::filesystem::create_directories(client_folder_ / "home");
    // The port is picked for each test and written into the server's folder, so a server already
    // running on the machine does not get in the way. The test types the same number later.
    port_ = free_port(13000, 15900);
    prepare_server_folder(server_folder_, port_);
    std::ofstream(client_folder_ / "tavrin.ini") << "[settings]\ntrace=yes\n";
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", client_folder_ / "tavrin_chat");
    std::filesystem::create_directories(artefacts_);
  }
  void TearDown() override {
    // The check matters for more than tidiness: kill with 0 would signal the test's whole process
    // group, and with -1, the result of a failed fork, every process it may signal.
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      ::waitpid(client_, nullptr, 0);
    }
    // The server works in a folder below base_, so it is stopped before that is removed.
    server_.stop();
    std::filesystem::remove_all(base_);
  }

  void start_client(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string key = entry.substr(0, entry.find('='));
      // Display, home and settings of the calling shell are dropped and then set anew, so the
      // client sees a new user's empty home and only the X server of this test.
      if (key == "HOME" || key == "LANG" || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
          key.rfind("XDG_", 0) == 0 || key.rfind("TAVRIN_", 0) == 0)
        continue;
      env.push_back(entry);
    }
    for (const std::string& extra :
         {std::string("LANG=C"), "DISPLAY=" + display, "HOME=" + (client_folder_ / "home").string(),
          "XDG_DATA_HOME=" + (client_folder_ / "data").string(),
          "XDG_CONFIG_HOME=" + (client_folder_ / "config").string(),
          std::string("TAVRIN_TEST_FREE_DISK_BYTES=1099511627776")})
      env.push_back(extra);
    std::string path = (client_folder_ / "tavrin_chat").string();
    // argv and envp point into path and env, which stay unchanged until the fork has copied them.
    std::vector<char*> argv{path.data(), nullptr}, envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    client_ = ::fork();
    if (client_ == 0) {
      // The parent does not wait here. A child that fails before or at execve ends with 127, and
      // wait_client_trace notices that it is gone.
      if (::chdir(client_folder_.c_str()) != 0) ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  std::string client_trace() const {
    std::string text = read_text(client_folder_ / "tavrin.tra");
    // The carriage returns are removed so that a searched text can end in "\n". That end matters:
    // "2 -> 3\n" does not match a line with "2 -> 30".
    std::erase(text, '\r');
    return text;
  }
  // Polls the trace until the text appears. It gives up at the deadline, or at once when the
  // client has ended, so a crash does not use up the whole wait.
  bool wait_client_trace(const std::string& text) {
    for (wait_deadline d; d.open(); std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      if (client_trace().find(text) != std::string::npos) return true;
      if (::waitpid(client_, nullptr, WNOHANG) == client_) {
        // The child has been reaped, so its id may be given to another process; 0 keeps TearDown
        // from signalling it.
        client_ = 0;
        return false;
      }
    }
    return false;
  }
  void screenshot(const std::string& display, const std::string& name) {
    // Takes the whole screen of the display. The result is not looked at here; the test checks at
    // its end that the files exist.
    run_on(display, "import -window root PNG24:" + (artefacts_ / ("first_start_" + name + ".png")).string());
  }

  // Members are initialised in the order of their declaration, so base_ has to stay ahead of the
  // folders built from it, and server_folder_ ahead of server_.
  std::filesystem::path base_ =
      std::filesystem::path(testing::TempDir()) / ("tavrin_first_start_" + std::to_string(process_id()));
  std::filesystem::path server_folder_ = base_ / "server";
  std::filesystem::path client_folder_ = base_ / "client";
  std::filesystem::path artefacts_ = std::filesystem::path(TAVRIN_BINARY_DIR) / "test-artefacts";
  uint16_t port_ = 0;
  server_process server_{server_folder_};
  pid_t client_ = 0;
};

// The main window's size from "Geometry: WxH".
bool window_size(const std::string& geometry, int& width, int& height) {
  size_t at = geometry.find("Geometry: ");
  // "Geometry: 1024x768" gives width 1024 and height 768. The position is tested before it is used
  // as an offset, and both numbers must be read for the result to be true.
  return at != std::string::npos && std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2;
}

TEST_F(FirstStartOnX, ANewUserFillsTheProfileTypesAnAddressAndEntersTheWorld) {
  if (!program_exists("Xvfb") || !program_exists("xdotool") || !program_exists("import"))
    GTEST_SKIP() << "Xvfb, xdotool or import missing";
  ASSERT_TRUE(server_.start());
  // The client starts only after the server has traced this line, so the later connect does not
  // race the server's own start.
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  xvfb_server x;
  ASSERT_TRUE(x.start(base_, "1024x768x24"));
  start_client(x.display());

  // The profile window opens at once; the installation notice stays while
  // the keys are made.
  ASSERT_TRUE(wait_client_trace("info: client_state 2 -> 3\n")) << client_trace();
  std::string window;
  // The title starts with the avatar's name, which a new user does not have yet, so the search
  // goes by the middle part.
  for (wait_deadline d; d.open() && window.empty(); std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    window = run_on(x.display(), "xdotool search --name ' - Connect - '");
  ASSERT_FALSE(window.empty());
  window = window.substr(0, window.find('\n'));
  int width = 0, height = 0;
  ASSERT_TRUE(window_size(run_on(x.display(), "xdotool getwindowgeometry " + window), width, height));
  screenshot(x.display(), "profile");

  // The name edit has the focus; Ok sits at (140, 360) below the 20-unit title.
  run_on(x.display(), "xdotool type --window " + window + " --delay 50 Anna");
  // The profile window is taken as 400 x 410, centred and then shifted by 60 and 30. In a client
  // window of 1024 x 768 that gives (372, 209), and the click lands at (542, 601), 30 and 12 units
  // inside the corner of Ok.
  int profile_x = (width - 400) / 2 + 60, profile_y = (height - 410) / 2 + 30;
  run_on(x.display(), "xdotool mousemove --window " + window + " " + std::to_string(profile_x + 170) + " " +
                          std::to_string(profile_y + 20 + 372) + " click 1");
  // Leaving state 3 shows that the click did hit Ok and the name was accepted.
  ASSERT_TRUE(wait_client_trace("info: client_state 3 -> 4\n")) << client_trace();

  // The Connect window: the address typed into the combo, then Connect.
  ASSERT_TRUE(wait_client_trace("info: client_state 8 -> 9\n")) << client_trace();
  // The size is read again, as the positions below depend on it and the window may have changed
  // since the profile step.
  ASSERT_TRUE(window_size(run_on(x.display(), "xdotool getwindowgeometry " + window), width, height));
  // The Connect window is 630 wide, centred, and sits at the bottom edge with 238 units below its
  // 20-unit title. In 1024 x 768 its corner is (197, 510), which puts the combo click at (397,
  // 557) and the Connect click at (762, 557).
  int connect_x = (width - 630) / 2, connect_y = height - 238 - 20;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window paint for the picture
  screenshot(x.display(), "connect");
  run_on(x.display(), "xdotool mousemove --window " + window + " " + std::to_string(connect_x + 200) + " " +
                          std::to_string(connect_y + 20 + 27) + " click 1");
  // Selecting all first makes the typed address replace whatever the combo already shows.
  run_on(x.display(), "xdotool key --window " + window + " ctrl+a");
  run_on(x.display(), "xdotool type --window " + window + " --delay 30 127.0.0.1:" + std::to_string(port_));
  screenshot(x.display(), "address");
  run_on(x.display(), "xdotool mousemove --window " + window + " " + std::to_string(connect_x + 565) + " " +
                          std::to_string(connect_y + 20 + 27) + " click 1");
  ASSERT_TRUE(wait_client_trace("info: client_state 9 -> 10\n")) << client_trace();
  // This change comes only after the exchange with the server, so a failure prints the traces of
  // both sides.
  ASSERT_TRUE(wait_client_trace("info: client_state 14 -> 16\n")) << client_trace() << server_.trace();
  screenshot(x.display(), "world");
  // The server must have received the typed name. The text stops at the colon because the client's
  // own port differs from run to run.
  EXPECT_TRUE(server_.trace_shows("(USER=Anna IP=127.0.0.1:")) << server_.trace();
  for (const char* name : {"profile", "connect", "address", "world"})
    EXPECT_TRUE(std::filesystem::exists(artefacts_ / (std::string("first_start_") + name + ".png"))) << name;
  // The client ends before its X server does.
  ::kill(client_, SIGKILL);
  EXPECT_EQ(::waitpid(client_, nullptr, 0), client_);
  // The client is already reaped, so TearDown must not signal its old id. It could not do this
  // step in time either, since x is destroyed when the test body ends, before TearDown runs.
  client_ = 0;
}

}  // namespace
}  // namespace tavrin
