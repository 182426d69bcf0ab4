// tests/support/xvfb_server.h: an X server of the test's own (Xvfb, started
// in a temporary folder and ended by its process id), shell commands run on
// its display, and the LeakSanitizer pause around SDL's video start.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

inline bool program_exists(const char* name) {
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

// Runs a shell command with DISPLAY set; its standard output.
inline std::string run_on(const std::string& display, const std::string& command) {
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

}  // namespace tavrin
