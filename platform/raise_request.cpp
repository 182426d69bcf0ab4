/*
 * Passes a request between processes as SIGUSR1, which the receiver turns into one atomic flag.
 * The handler must be installed before a request arrives, because the signal's default action ends
 * the process.
 */
#include "platform/raise_request.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include <signal.h>
#include <unistd.h>
#include <sys/types.h>

namespace tavrin {

namespace {

std::atomic<bool> raise_requested{false};

void on_raise_signal(int) { raise_requested.store(true); }

std::string link_target(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error, so a completely filled buffer counts as failure.
  return n > 0 && size_t(n) < sizeof buffer ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace

bool process_runs_this_program(int64_t process_id) {
  if (process_id <= 0) return false;
  std::string own = link_target("/proc/self/exe");
  // Two unreadable links would both be empty and compare equal, hence the test on own.
  return !own.empty() && link_target("/proc/" + std::to_string(process_id) + "/exe") == own;
}

void install_raise_request_handler() {
  struct sigaction action {};
  action.sa_handler = on_raise_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

int send_raise_request(int64_t process_id) {
  // kill reads 0 and negative ids as process groups, so they are refused here.
  if (process_id <= 0) return -ESRCH;
  return kill(pid_t(process_id), SIGUSR1) == 0 ? 0 : -errno;
}

bool take_raise_request() { return raise_requested.exchange(false); }

}  // namespace tavrin
