// client/core/single_instance.h: one client per folder. The client holds
// "tavrin_occurence.tmp" in the current folder with a write lock on the
// open file (not the process, so two opens exclude each other even in one
// process) for its whole run, its process id written inside as text. A
// second client that cannot lock it asks the holder to bring its window to
// the front (raise_request.h) and ends its message loop at once, so the
// process ends with exit code 0 without showing its window; a file that
// cannot be opened or read, or that names a process running another
// program, lets the client go on. The file is deleted at
// close.
// Window thread.
#pragma once
#include <cstdint>
#include <string_view>

namespace tavrin {

constexpr std::string_view single_instance_file = "tavrin_occurence.tmp";

enum class instance_check : int32_t {
  first,           // this process holds the file
  other_running,   // another holds it; it was asked to raise its window
  unknown,         // the file could not be opened, locked or read: go on
};

// The check without its exit, for tests.
instance_check hold_single_instance(std::string_view path = single_instance_file);
// hold_single_instance; false (the message loop is asked to end) when
// another client runs.
bool check_single_instance();
void close_single_instance_file();

}  // namespace tavrin
