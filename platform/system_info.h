// platform/system_info.h: facts about this process and machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

// The path the program was started by (what execve was given), so that a
// link named tavrin_server to the binary keeps its own name; falls back to
// the resolved executable path.
std::string invocation_path();
// The resolved path of the executable file.
std::string executable_path();
// Folder part of a path ("." when there is none).
std::string folder_of(const std::string& path);

std::string computer_name();
// Bytes free to this user on the file system that holds the path
// (statvfs: f_bavail x f_frsize), or a negative error code.
int64_t free_disk_bytes(const std::string& path);
// An environment variable's value, or "" when it is not set.
std::string environment_value(const char* name);
std::string user_name();
// The user's home folder: $HOME, else the password database's entry; "" when
// neither is known.
std::string home_folder();

// Percent of physical memory in use (0..100), from /proc/meminfo.
uint32_t memory_load_percent();
// Bytes of memory the process can still take (MemAvailable of
// /proc/meminfo); 0 when it cannot be read.
uint64_t available_commit_memory();

// Fills the buffer from the system's random source; 0 or a negative error.
int random_bytes(void* data, size_t size);

uint32_t process_id();

}  // namespace tavrin
