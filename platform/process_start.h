// platform/process_start.h: starting other programs and replacing this one.
//
//   spawn_process     starts a program with an argument vector (posix_spawn);
//                     the new process inherits no descriptor, since every
//                     descriptor of the program is opened close-on-exec
//   replace_process   runs another program in place of this process
//                     (execve: the same process id); returns only on failure
//   copy_file_mode    gives `to` the permission bits of `from`
//
// Results: 0 or the negated system error code. Any thread may call these.
#pragma once
#include <string>
#include <vector>

namespace tavrin {

int spawn_process(const std::string& path, const std::vector<std::string>& arguments);
// Starts a program found on the PATH and waits for it: its exit code
// (0..255), 1000 + the signal that ended it, or a negative error code.
int run_program_and_wait(const std::string& name, const std::vector<std::string>& arguments);
int replace_process(const std::string& path, const std::vector<std::string>& arguments);
int copy_file_mode(const std::string& from, const std::string& to);

}  // namespace tavrin
