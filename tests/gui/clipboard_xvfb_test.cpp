// The clipboard under X (Xvfb started here, ended by its id) through the
// SDL host: text the toolkit copies is what xclip reads, and text that
// xclip holds is what an edit pastes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gui/clipboard.h"
#include "gui/dialog_events.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "platform/window/sdl2_host.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/file_text.h"
#include "tests/support/leaks_ignored.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/xvfb_server.h"


namespace tavrin {
namespace {

constexpr int32_t test_dialog = 56;

// xclip holding `text` in the clipboard selection, in the foreground.
class xclip_owner {
 public:
  // Forks a child that becomes xclip and feeds it the text through a pipe. True means that the
  // text was written; xclip may not have started or taken the selection yet, so the caller has to
  // poll.
  bool start(const std::string& display, const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // The child makes the pipe its standard input and closes both original ends. If it kept the
    // write end, xclip would wait for an end of input that cannot come.
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      ::setenv("DISPLAY", display.c_str(), 1);
      ::execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-i", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    // A short text fits into the pipe's buffer, so the write need not wait for xclip to read.
    // Closing the end afterwards tells xclip that the text is complete.
    const bool written = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    ::close(fds[1]);
    return written;
  }
  // As xclip stays in the foreground, pid_ is the process that holds the selection, and waitpid
  // leaves no zombie. The test for a positive id matters: kill with -1 would signal every process
  // this user may signal.
  ~xclip_owner() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class ClipboardXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xclip"})
      if (!program_exists(tool)) GTEST_SKIP() << tool << " is not installed";
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    folder = std::filesystem::path(testing::TempDir()) / ("tavrin_clip_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(server.start(folder, "800x600x24")) << read_text(folder / "xvfb.log");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL takes its display and video driver from the two variables above when video starts, so
    // they are set before the host exists.
    host = make_sdl2_host();
    bool made = false;
    TAVRIN_LEAKS_IGNORED(made = host->create_window(200, 100));
    ASSERT_TRUE(made);
    system = std::make_unique<window_system>(*host);
    main = system->create_main_window([](window_system& ws, window_handle window, uint32_t message, uint64_t wparam,
                                         int64_t lparam) -> int64_t {
      // The dialog id travels in the low 32 bits of wparam and the handler's address in lparam.
      if (message == msg_create_dialog) {
        create_dialog_window(int32_t(uint32_t(wparam)), reinterpret_cast<dialog_handler>(lparam));
        return 0;
      }
      return ws.default_procedure(window, message, wparam, lparam);
    });
    attach_dialog_windows(system.get(), main);
  }
  // Takes things down in reverse: dialog, queued messages, remaining windows, the dialog layer's
  // link, then the window system and last the host it refers to. After a skipped SetUp system is
  // null and folder is empty, so both parts are passed over.
  void TearDown() override {
    if (system) {
      close_dialog(test_dialog);
      system->drain();
      for (window_handle window : dialog_windows()) system->destroy_window(window);
      attach_dialog_windows(nullptr, 0);
      system.reset();
    }
    host.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // Runs `command` on another thread while this one serves X's requests.
  std::string run_serving(const std::string& command) {
    std::atomic<bool> finished{false};
    std::string out;
    // xclip -o gets its answer from this process, which owns the selection, so waiting for the
    // command without handling X events would block both. out is read after the join, so it needs
    // no lock.
    std::thread runner([&] {
      out = run_on(server.display(), command);
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    input_record record;
    while (!finished && std::chrono::steady_clock::now() < deadline) host->wait_input(record, 10);
    runner.join();
    return out;
  }

  std::filesystem::path folder;
  xvfb_server server;
  std::unique_ptr<window_host> host;
  std::unique_ptr<window_system> system;
  window_handle main = 0;
};

TEST_F(ClipboardXvfb, CopiedTextIsReadByXclip) {
  ASSERT_EQ(copy_text_to_clipboard(u"tavrin h\u00e9llo"), 0);
  EXPECT_EQ(run_serving("xclip -o -selection clipboard"), "tavrin h\xc3\xa9llo");
}

TEST_F(ClipboardXvfb, TextSetByXclipIsPastedIntoAnEdit) {
  xclip_owner owner;
  ASSERT_TRUE(owner.start(server.display(), "from xclip \xe2\x82\xac"));
  // xclip owns the selection once it has read its input.
  std::optional<std::u16string> text;
  // Until xclip owns the selection a read may find nothing or something else, so the loop compares
  // the whole text and does not stop at the first successful read.
  const auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
  while (text != std::optional<std::u16string>(u"from xclip \u20ac") && std::chrono::steady_clock::now() < deadline)
    text = read_clipboard_text();
  ASSERT_EQ(text, std::optional<std::u16string>(u"from xclip \u20ac"));
  scripted_build = [] {
    set_dialog_size(200, 80);
    create_edit(10, 10, 150, 22, 30, 1);
    set_focus(1);
  };
  open_dialog(test_dialog, scripted_handler);
  // The build function serves the opening of the dialog and is cleared before the asserts, which
  // could leave the test early.
  scripted_build = nullptr;
  dialog_record* dialog = dialog_of(test_dialog);
  ASSERT_NE(dialog, nullptr);
  set_current_dialog(dialog);
  // V is the 22nd letter, so Ctrl+V arrives as character 22. The key goes straight to the dialog,
  // which is made current around the call.
  dialog_key(*dialog, 22);  // Ctrl+V
  set_current_dialog(nullptr);
  EXPECT_EQ(used_text(edit_of(*control_of(test_dialog, 1)).line), u"from xclip \u20ac");
}

}  // namespace
}  // namespace tavrin
