/*
 * Collects facts about the running process from /proc and the loader, and wraps the system calls
 * for files, time, sleeping and exit. capture_process_facts fills in the command line and the
 * address range of the program. for_each_mapping streams /proc/self/maps through a fixed buffer
 * and hands each line parsed by parse_mapping to a visitor. Both read through raw_read, which
 * repeats interrupted reads.
 */
#include "platform/crash_io.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace tavrin {

namespace {

// Returning 1 ends dl_iterate_phdr after this first object. The range runs from the lowest segment
// start to the highest segment end, gaps included.
int find_main_image(dl_phdr_info* info, size_t, void* data) {
  auto& facts = *static_cast<process_facts*>(data);
  // The first object listed is the program itself.
  uint64_t low = UINT64_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uint64_t start = info->dlpi_addr + segment.p_vaddr;
    if (start < low) low = start;
    if (start + segment.p_memsz > high) high = start + segment.p_memsz;
  }
  facts.image_base = info->dlpi_addr;
  // Without a loadable segment low is never set, and the range becomes 0 to 0.
  facts.image_start = low == UINT64_MAX ? 0 : low;
  facts.image_end = high;
  return 1;
}

// Arguments are separated by zero bytes. The trailing ones are trimmed before the rest become
// spaces, so "app", zero, "-v", zero reads "app -v". A longer command line is cut to capacity - 1
// bytes.
void read_command_line(char* out, size_t capacity) {
  out[0] = 0;
  int file = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  long n = raw_read(file, out, capacity - 1);
  ::close(file);
  if (n <= 0) return;
  size_t length = size_t(n);
  while (length > 0 && out[length - 1] == 0) --length;
  for (size_t i = 0; i < length; ++i)
    if (out[i] == 0) out[i] = ' ';
  out[length] = 0;
}

// Advances p to the first character that is not a lowercase hex digit, where parse_mapping expects
// its separator.
uint64_t parse_hex(const char*& p, const char* end) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + uint64_t(d);
  }
  return v;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parse_mapping(const char* line, const char* end, memory_mapping& out) {
  const char* p = line;
  out.start = parse_hex(p, end);
  if (p >= end || *p != '-') return false;
  ++p;
  out.end = parse_hex(p, end);
  for (int field = 0; field < 4; ++field) {  // perms, offset, dev, inode
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
  }
  while (p < end && *p == ' ') ++p;
  // A mapping without a path gives an empty string; a long path is cut to leave room for the zero.
  size_t n = size_t(end - p);
  if (n >= sizeof out.path) n = sizeof out.path - 1;
  std::memcpy(out.path, p, n);
  out.path[n] = 0;
  return true;
}

}  // namespace

void capture_process_facts(process_facts& out) {
  read_command_line(out.command_line, 261);
  dl_iterate_phdr(find_main_image, &out);
}

int raw_open_append(const char* path) {
  int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return file < 0 ? -1 : file;
}

int raw_open_read(const char* path) {
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  return file < 0 ? -1 : file;
}

// write may take only part of the data: after 3 of 10 bytes the loop goes on with the other 7. A
// result of 0 counts as failure, which keeps the loop from running forever.
bool raw_write(int file, const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(file, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// May return fewer bytes than asked for; 0 means the end of the file and a negative number an
// error.
long raw_read(int file, void* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(file, data, size);
    if (n < 0 && errno == EINTR) continue;
    return long(n);
  }
}

void raw_close(int file) { ::close(file); }
void raw_sync(int file) { ::fdatasync(file); }

int64_t raw_unix_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec);
}

void raw_sleep_ms(uint32_t milliseconds) {
  timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void raw_exit(int code) { ::_exit(code); }

void for_each_mapping(mapping_visitor visit, void* context) {
  int file = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  // One buffer per thread, kept off the stack. The visitor must not call for_each_mapping itself,
  // as that would overwrite the lines still to be parsed.
  static thread_local char buffer[8192];
  size_t held = 0;
  bool go_on = true;
  while (go_on) {
    long n = raw_read(file, buffer + held, sizeof buffer - held);
    if (n <= 0) break;
    held += size_t(n);
    size_t begin = 0;
    for (size_t i = 0; i < held && go_on; ++i) {
      if (buffer[i] != '\n') continue;
      memory_mapping mapping;
      if (parse_mapping(buffer + begin, buffer + i, mapping)) go_on = visit(mapping, context);
      begin = i + 1;
    }
    // With the buffer full the next read would ask for 0 bytes and end the loop, so the partial
    // line is dropped.
    if (begin == 0 && held == sizeof buffer) held = 0;  // a line longer than the buffer
    // Moves an unfinished last line to the front for the next read to complete. With 8,192 bytes
    // held and begin at 8,151, 41 bytes move.
    std::memmove(buffer, buffer + begin, held - begin);
    held -= begin;
  }
  ::close(file);
}

}  // namespace tavrin
