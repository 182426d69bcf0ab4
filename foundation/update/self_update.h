// foundation/update/self_update.h: replacing the running executable by a new one.
//
// A new executable arrives as bytes (a server gets it from a newer client,
// a client from its server). Once its signature verifies, it is written
// next to the running file as "<own path>.NEW-VERSION.EXE" and started in
// place of this process (execve: the same process id; every descriptor is
// close-on-exec, so ports and file locks leave with the old image). The
// self-update step at the start of every process completes the exchange:
//
//   old executable -- writes <own>.NEW-VERSION.EXE, starts it -->
//   suffixed process -- copies itself over <own> (temporary file in the
//       same folder with the running file's mode, fsync, rename), starts
//       <own> -->
//   new code under the old name -- deletes the suffixed file, reports
//       "upgraded", goes on with its normal start.
//
// No executable is removed before its replacement is complete: the old
// name is replaced by an atomic rename, never deleted first.
//
// The own path is the path the process was started by (made absolute), so
// a link or copy named after its role keeps that name through an update.
// Waits on files that exist but cannot be opened give up after 60 tries
// (one a second) with a trace line and a program error.
//
// Threads: run_self_update_step runs at start-up before other threads;
// the other functions may be called from any one thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr std::string_view new_version_suffix = ".NEW-VERSION.EXE";
constexpr uint32_t locked_file_retry_limit = 60;
constexpr uint32_t longest_command_line = 584;

enum class update_role : uint8_t {
  server,  // writes trace lines
  client,  // silent
};

// The start-up step. True when a waiting new executable was found and
// removed (this start follows an upgrade). In the suffixed process it does
// not return: the copy under the old name takes the process over.
bool run_self_update_step(update_role role);

// The path this process runs as (absolute).
std::string own_executable_path();
// True when the path is longer than the suffix and ends with it (ASCII case ignored).
bool is_new_version_path(std::string_view path);

// True when the file can be opened for reading, false when it does not
// exist; while it exists but cannot be opened, retries once a second.
bool file_present(const std::string& path);
// The whole file; retries opening once a second; a short read is a program error.
std::string read_whole_file(const std::string& path);
// Creates or truncates the file and writes the bytes (mode 0755); retries
// creating once a second; a short write is a program error.
void write_whole_file(const std::string& path, std::string_view bytes);
// Writes the bytes under a temporary name in the target's folder with the
// mode of `mode_from`, makes them durable and renames them over `path`.
void replace_file_atomically(const std::string& path, std::string_view bytes,
                             const std::string& mode_from);

// The command line of a start: the path in double quotes when it holds a
// blank, then a blank and the arguments when there are any; at most
// longest_command_line bytes.
std::string start_command_line(std::string_view path, std::string_view arguments);
// Starts the program as a new process; 0 or the negated system error code.
// Waiting until the new process is idle returns at once here.
int32_t start_process(std::string_view path, std::string_view arguments, bool wait_until_idle);
// Runs the program in place of this process; returns only on failure, with
// the negated system error code.
int32_t restart_as(std::string_view path);

// The signature check of a received executable (the built-in key; in test
// builds the key that the tests made, when they trust one).
bool executable_is_authentic(std::string_view bytes);
// "<own path>.NEW-VERSION.EXE".
std::string new_version_path();
// Authenticates, writes "<own path>.NEW-VERSION.EXE" and runs it in place
// of this process. Returns only on failure: -1 when the signature does not
// verify (nothing written), else the negated system error of the start.
int32_t install_new_executable(std::string_view bytes);

enum class message_language : uint8_t { english, french, german };
// The client's message when a new executable cannot be started, in a
// message box captioned "Tavrin".
void show_start_error(int32_t error_code, std::string_view path,
                      message_language language = message_language::english);
std::string start_error_text(int32_t error_code, std::string_view path, message_language language);

}  // namespace tavrin
