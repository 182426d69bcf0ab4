/*
 * Forks, runs the body in the child and makes the parent wait, folding exit code, signal or
 * failure into one int.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin {

int run_in_child_process(void (*body)(void* context), void* context) {
  pid_t child = ::fork();
  if (child < 0) return errno ? -errno : -1;
  if (child == 0) {
    body(context);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Exit codes end at 255, so a child ended by signal 9 gives 1009 and cannot be confused with
  // one.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

}  // namespace tavrin
