// tests/e2e/chat_e2e_x_fixture.h: the chat edition tests on an X server of
// their own (an Xvfb without a window manager, ended by its PID): the
// display, screenshots kept in test-artefacts/, a client's X window and
// clicks, key presses and text through xdotool.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/chat_e2e_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"

namespace tavrin::test {

// "Geometry: WxH" of xdotool getwindowgeometry.
inline bool window_size(const std::string& geometry, int& width, int& height) {
  size_t at = geometry.find("Geometry: ");
  return at != std::string::npos && std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2;
}

class chat_e2e_x_fixture : public chat_e2e_fixture {
 protected:
  void SetUp() override {
    chat_e2e_fixture::SetUp();
    std::filesystem::create_directories(artefacts_);
  }
  void TearDown() override {
    chat_e2e_fixture::TearDown();
    x_.reset();
  }

  // Runs the command against the test's display; its standard output.
  std::string x(const std::string& command) { return run_on(x_->display(), command); }
  void screenshot(const std::string& name) {
    x("import -window root PNG24:" + (artefacts_ / ("chat_e2e_" + name + ".png")).string());
  }
  // The X window of a client process (its first one), or "".
  std::string window_of(pid_t pid) {
    std::string window;
    for (wait_deadline d; d.open() && window.empty(); std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      window = x("xdotool search --onlyvisible --pid " + std::to_string(pid));
    return window.substr(0, window.find('\n'));
  }
  bool size_of(const std::string& window, int& width, int& height) {
    return window_size(x("xdotool getwindowgeometry " + window), width, height);
  }
  // A click of the button (1 left, 3 right) at a point of the window,
  // raised first so that the click is its own.
  void click(const std::string& window, int x_at, int y_at, int button = 1) {
    x("xdotool windowraise " + window);
    x("xdotool mousemove --window " + window + " " + std::to_string(x_at) + " " + std::to_string(y_at) +
      " click " + std::to_string(button));
  }
  // The text typed into the window, then Enter. Without a window manager
  // the keyboard goes where xdotool puts the focus.
  void say(const std::string& window, const std::string& text) {
    x("xdotool windowfocus --sync " + window);
    x("xdotool type --delay 50 '" + text + "'");
    x("xdotool key Return");
  }

  std::filesystem::path artefacts_ = std::filesystem::path(TAVRIN_BINARY_DIR) / "test-artefacts";
  std::unique_ptr<xvfb_server> x_;
};

}  // namespace tavrin::test
