/*
 * Answers questions about the process and the machine from the kernel, the environment, the
 * password database and /proc, asking afresh at each call. Failures show in the return value: the
 * text lookups give an empty string, the memory figures zero, and disk space and random bytes a
 * negative code.
 */
#include "platform/system_info.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavrin {

std::string executable_path() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, size_t(n));
}

std::string invocation_path() {
  // getauxval gives 0 when the entry is absent, which becomes a null pointer here.
  auto name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name && *name) return name;
  return executable_path();
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/server" gives "/", where cutting at the slash would leave an empty string; "/opt/server"
  // gives "/opt".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string computer_name() {
  // The zeroed buffer and the byte held back keep the name terminated.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  return buffer;
}

int64_t free_disk_bytes(const std::string& path) {
  struct statvfs info{};
  if (::statvfs(path.c_str(), &info) != 0) return errno ? -errno : -1;
  return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

std::string environment_value(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string user_name() {
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  // The call also returns 0 when the user has no entry, so found must be tested too. The entry's
  // strings lie in buffer and are copied on return.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  const char* env = ::getenv("USER");
  return env ? env : "";
}

std::string home_folder() {
  const char* env = ::getenv("HOME");
  if (env && *env) return env;
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

uint32_t memory_load_percent() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  unsigned long long total = 0, available = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long value;
    if (std::sscanf(line, "MemTotal: %llu kB", &value) == 1) total = value;
    else if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) available = value;
  }
  std::fclose(f);
  // An available figure above the total would wrap the unsigned subtraction below.
  if (total == 0 || available > total) return 0;
  // 16000 kB in total with 4000 available gives 12000 * 100 / 16000 = 75.
  return uint32_t((total - available) * 100 / total);
}

uint64_t available_commit_memory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  unsigned long long available = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long value;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) available = value;
  }
  std::fclose(f);
  return uint64_t(available) * 1024;
}

int random_bytes(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on until
    // the buffer is full.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    p += n;
    size -= size_t(n);
  }
  return 0;
}

uint32_t process_id() { return uint32_t(::getpid()); }

}  // namespace tavrin
