// The SDL2 host on a real X server (Xvfb, started here, ended by its id):
// xdotool's click and typing give the same messages as the null host, and
// the screen shows the same picture as the null host's frame.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "images/image_reader.h"
#include "platform/window/sdl2_host.h"
#include "tests/support/file_text.h"
#include "tests/support/winsys_scene.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define TAVRIN_LEAKS_IGNORED(statement) \
  do {                                  \
    __lsan_disable();                   \
    statement;                          \
    __lsan_enable();                    \
  } while (0)
#else
#define TAVRIN_LEAKS_IGNORED(statement) statement
#endif

namespace tavrin {
namespace {

bool program_exists(const char* name) {
  return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// An Xvfb of its own; the display number comes from Xvfb itself (-displayfd).
class xvfb_server {
 public:
  bool start(const std::filesystem::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::string log = (folder / "xvfb.log").string();
    std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(fds[0]);
      int e = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (e < 0 || ::dup2(e, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;  // ends when Xvfb writes or dies
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~xvfb_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// What both hosts are compared on: the messages a user action makes, without
// the pointer's travel, hit tests, cursors and paints.
std::vector<std::string> user_visible(const std::vector<std::string>& log) {
  std::vector<std::string> kept;
  for (const std::string& line : log) {
    bool noise = false;
    for (const char* word : {"hit_test", "set_cursor", "mouse_move", "paint", "mouse_leave", "key_up"})
      noise = noise || line.find(word) != std::string::npos;
    if (!noise) kept.push_back(line);
  }
  return kept;
}

// Runs a shell command with DISPLAY set; its standard output.
std::string run_on(const std::string& display, const std::string& command) {
  std::string line = "DISPLAY=" + display + " " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(Sdl2Xvfb, ClickAndTypingMatchTheNullHostAndTheScreenMatchesItsFrame) {
  for (const char* tool : {"Xvfb", "xdotool", "import"})
    if (!program_exists(tool)) GTEST_SKIP() << tool << " is not installed";
  std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tavrin_xvfb_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  xvfb_server server;
  ASSERT_TRUE(server.start(folder)) << read_text(folder / "xvfb.log");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);

  // The same scene and script on the null host.
  winsys_harness expected_run;
  open_two_window_scene(expected_run);
  expected_run.drain();
  expected_run.log.clear();
  expected_run.move(150, 150);
  expected_run.click(150, 150);
  expected_run.key('A', 0, 1, 0x1E);
  expected_run.type("a");
  expected_run.key_up('A', 0, 0x1E);
  expected_run.drain();
  bgra_surface expected_frame;
  present_windows(expected_run.system, expected_frame);

  std::unique_ptr<window_host> sdl = make_sdl2_host();
  {
    // LeakSanitizer: SDL's video start connects to D-Bus, and libdbus keeps
    // a connection buffer of 1032 bytes for the life of the process, even
    // after SDL_Quit. Those are libdbus's, so what the start allocates
    // is not counted (our own allocations there are freed by the harness).
    std::unique_ptr<winsys_harness> made;
    TAVRIN_LEAKS_IGNORED(made = std::make_unique<winsys_harness>(sdl.get(), 640, 480));
    winsys_harness& h = *made;
    ASSERT_NE(h.main, 0u);
    h.system.host().set_title("tavrin-xvfb-test");
    h.system.host().show(true);
    open_two_window_scene(h);
    h.drain();
    bgra_surface frame;
    present_windows(h.system, frame);
    h.log.clear();

    std::atomic<bool> typed{false};
    std::string id;
    std::thread user([&] {
      id = run_on(server.display(), "xdotool search --sync --name tavrin-xvfb-test | head -n 1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      run_on(server.display(), "xdotool windowfocus --sync " + id + " mousemove --sync --window " + id +
                                   " 150 150 click 1 type a");
      typed = true;
    });
    for (wait_deadline d; d.open();) {
      h.drain();
      if (typed && user_visible(h.log).size() >= user_visible(expected_run.log).size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    user.join();
    h.drain();
    EXPECT_EQ(user_visible(h.log), user_visible(expected_run.log));

    present_windows(h.system, frame);
    h.drain();
    std::filesystem::path shot = folder / "screen.png";
    run_on(server.display(), "import -window root -depth 8 PNG24:" + shot.string());
    std::vector<uint8_t> bytes;
    {
      std::string text = read_text(shot);
      bytes.assign(text.begin(), text.end());
    }
    rgba_image screen;
    ASSERT_EQ(load_image_from_memory(bytes.data(), bytes.size(), screen), 0);
    std::filesystem::path artefacts = std::filesystem::path(TAVRIN_BINARY_DIR) / "test_artefacts";
    std::filesystem::create_directories(artefacts);
    std::filesystem::copy_file(shot, artefacts / "sdl2_xvfb_two_windows.png",
                               std::filesystem::copy_options::overwrite_existing);

    host_rect at = h.system.host().client_rect();
    ASSERT_GE(at.left, 0);
    ASSERT_GE(at.top, 0);
    ASSERT_LE(uint32_t(at.left + expected_frame.width), screen.width);
    ASSERT_LE(uint32_t(at.top + expected_frame.height), screen.height);
    size_t differing = 0;
    for (int32_t y = 0; y < expected_frame.height; ++y)
      for (int32_t x = 0; x < expected_frame.width; ++x) {
        uint32_t want = expected_frame.row(y)[x];
        const uint8_t* got = screen.pixels.data() + (size_t(at.top + y) * screen.width + size_t(at.left + x)) * 4;
        int channels[3] = {int(want >> 16) & 0xFF, int(want >> 8) & 0xFF, int(want) & 0xFF};
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(got[c]) - channels[c]) > 16) {
            ++differing;
            break;
          }
      }
    EXPECT_LE(differing * 1000, size_t(expected_frame.width) * size_t(expected_frame.height) * 5)
        << differing << " pixels differ; the screenshot is in " << artefacts;
  }
  sdl.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin
