/*
 * Starts programs with an argument vector built by one shared helper and passes on this process's
 * environment. spawn_process returns once the child is started, while run_program_and_wait stays
 * until it ends.
 */
#include "platform/process_start.h"

#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrin {

namespace {

// The pointers refer into path and arguments, so both must outlive the result. Arguments {"a",
// "b"} give path, "a", "b", nullptr.
std::vector<char*> argument_vector(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int spawn_process(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argument_vector(path, arguments);
  pid_t child = 0;
  int rc = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error code directly, so errno is not consulted.
  return rc == 0 ? 0 : -rc;
}

int run_program_and_wait(const std::string& name, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argument_vector(name, arguments);
  pid_t child = 0;
  int rc = ::posix_spawnp(&child, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return -rc;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -errno;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The offset keeps signals apart from exit codes: a child ended by signal 9 gives 1009.
  return 1000 + WTERMSIG(status);
}

int replace_process(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argument_vector(path, arguments);
  ::execve(path.c_str(), argv.data(), environ);
  return errno ? -errno : -1;
}

int copy_file_mode(const std::string& from, const std::string& to) {
  struct stat info{};
  if (::stat(from.c_str(), &info) != 0) return -errno;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100755 becomes
  // 0755.
  if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return -errno;
  return 0;
}

}  // namespace tavrin
