/*
 * Wraps the system's file calls and reports errors as negated errno values. Paths arrive as string
 * views and are copied into a std::string first, because the system calls need a terminating zero.
 * Reads, writes and appends loop over short transfers and interrupted calls, both lock functions
 * go through range_lock, and read_whole_file is built from the open, size, read and close
 * functions here. The UTF-16 overload of file_open converts its path and calls the 8-bit one.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/utf8.h"

namespace tavrin {

// Falls back to -1 when errno is 0, so a failure cannot look like success. Call it straight after
// the failed call, before anything else can change errno.
static int negated_errno() { return errno ? -errno : -1; }

int file_open(std::string_view path, file_access access, file_disposition disposition,
              uint32_t create_mode) {
  // O_CLOEXEC keeps the handle from being inherited by a program started with exec.
  int flags = O_CLOEXEC | (access == file_access::read ? O_RDONLY : O_RDWR);
  switch (disposition) {
    case file_disposition::open_existing: break;
    case file_disposition::open_always: flags |= O_CREAT; break;
    // O_EXCL makes the check and the creation one step, so of two callers racing for the same name
    // just one succeeds.
    case file_disposition::create_new: flags |= O_CREAT | O_EXCL; break;
    case file_disposition::create_always: flags |= O_CREAT | O_TRUNC; break;
  }
  std::string z(path);
  int fd = ::open(z.c_str(), flags, mode_t(create_mode));
  return fd < 0 ? negated_errno() : fd;
}

int file_open(std::u16string_view path, file_access access, file_disposition disposition,
              uint32_t create_mode) {
  return file_open(utf16_to_utf8(path), access, disposition, create_mode);
}

// Not retried on EINTR: Linux has already released the descriptor by then, and a second close
// could hit a file another thread has just opened.
int file_close(file_handle file) { return ::close(file) == 0 ? 0 : negated_errno(); }

// A count below size means that the end of the file was reached. An error after some bytes gives
// the error code, not the partial count.
int64_t file_read_at(file_handle file, void* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(file, static_cast<char*>(data) + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return negated_errno();
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

#ifdef TAVRIN_TEST_HOOKS
namespace {
struct write_fault {
  std::mutex mutex;
  file_handle file = invalid_file;
  int64_t offset = 0, length = 0;
  int error = 0;  // guarded by mutex
};
write_fault& the_write_fault() {
  static write_fault fault;
  return fault;
}
// The error a write of [offset, offset + size) meets, or 0.
int injected_write_error(file_handle file, int64_t offset, size_t size) {
  write_fault& f = the_write_fault();
  std::lock_guard<std::mutex> guard(f.mutex);
  if (f.error == 0 || file != f.file) return 0;
  // Two half-open ranges overlap when each starts before the other ends. With a fault at offset
  // 100 and length 50, a write of 20 bytes at 140 is hit and one at 150 is not.
  bool touches = offset < f.offset + f.length && f.offset < offset + int64_t(size);
  return touches ? f.error : 0;
}
}  // namespace

void set_file_write_fault(file_handle file, int64_t offset, int64_t length, int error) {
  write_fault& f = the_write_fault();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.file = file;
  f.offset = offset;
  f.length = length;
  f.error = error;
}
#endif

int64_t file_write_at(file_handle file, const void* data, size_t size, int64_t offset) {
#ifdef TAVRIN_TEST_HOOKS
  // Tested once before the loop, so an injected error leaves the file untouched.
  if (int error = injected_write_error(file, offset, size)) return error;
#endif
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(file, static_cast<const char*>(data) + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return negated_errno();
    }
    done += size_t(n);
  }
  return int64_t(done);
}

// Moves the handle's file position, unlike the positioned calls. An error midway leaves the bytes
// already written in the file.
int64_t file_append(file_handle file, const void* data, size_t size) {
  if (::lseek(file, 0, SEEK_END) < 0) return negated_errno();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(file, static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return negated_errno();
    }
    done += size_t(n);
  }
  return int64_t(done);
}

int64_t file_size(file_handle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return negated_errno();
  return int64_t(st.st_size);
}

int file_set_size(file_handle file, int64_t size) {
  return ::ftruncate(file, off_t(size)) == 0 ? 0 : negated_errno();
}

int file_release_range(file_handle file, int64_t offset, int64_t length) {
  // The system accepts hole punching only together with FALLOC_FL_KEEP_SIZE.
  if (::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0)
    return 0;
  return negated_errno();
}

std::string system_error_text(int error) {
  // The returned std::string takes its copy of the text before this buffer goes out of scope.
  // Either sign of the error code is accepted.
  char buffer[128];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return ::strerror_r(error < 0 ? -error : error, buffer, sizeof buffer);
}

int file_sync(file_handle file) { return ::fdatasync(file) == 0 ? 0 : negated_errno(); }

int file_start_writeback(file_handle file, int64_t offset, int64_t length) {
  // Per the system call, a length of 0 means from offset to the end of the file.
  return ::sync_file_range(file, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE) == 0 ? 0 : negated_errno();
}

// Follows links and is true for folders too; a path that cannot be reached because of permissions
// gives false.
bool file_exists(std::string_view path) {
  std::string z(path);
  return ::access(z.c_str(), F_OK) == 0;
}

int file_delete(std::string_view path) {
  std::string z(path);
  return ::unlink(z.c_str()) == 0 ? 0 : negated_errno();
}

int file_rename(std::string_view from, std::string_view to) {
  std::string a(from), b(to);
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : negated_errno();
}

int file_link(std::string_view from, std::string_view to) {
  std::string a(from), b(to);
  return ::link(a.c_str(), b.c_str()) == 0 ? 0 : negated_errno();
}

int file_mode(std::string_view path) {
  std::string z(path);
  struct stat info{};
  if (::stat(z.c_str(), &info) != 0) return negated_errno();
  // Drops the file type bits: 0100644 becomes 0644. The set-user-ID, set-group-ID and sticky bits
  // are kept.
  return int(info.st_mode & 07777);
}

int folder_sync(std::string_view folder) {
  // An empty name stands for the current folder, which suits a path that has no folder part.
  std::string z(folder.empty() ? std::string_view(".") : folder);
  int fd = ::open(z.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return negated_errno();
  // The result is taken before close, which could overwrite errno.
  int rc = ::fsync(fd) == 0 ? 0 : negated_errno();
  ::close(fd);
  return rc;
}

int folder_create(std::string_view path) {
  std::string z(path);
  // A name that exists already counts as success, so the call can be repeated; folder_create_new
  // reports it as an error.
  if (::mkdir(z.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return negated_errno();
}

int folder_create_new(std::string_view path) {
  std::string z(path);
  return ::mkdir(z.c_str(), 0755) == 0 ? 0 : negated_errno();
}

// The current folder belongs to the whole process, so this changes how relative paths resolve in
// every thread.
int set_current_folder(std::string_view path) {
  std::string z(path);
  return ::chdir(z.c_str()) == 0 ? 0 : negated_errno();
}

std::string current_folder() {
  char buffer[4096];
  // An empty string signals failure, including a path that does not fit the buffer.
  if (!::getcwd(buffer, sizeof buffer)) return std::string();
  return buffer;
}

static int range_lock(file_handle file, short type, int64_t offset, int64_t length, bool wait) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  // A length of 0 locks from offset to the end of the file, however far it grows.
  lock.l_len = off_t(length);
  lock.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (::fcntl(file, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    // A signal can interrupt a waiting lock; the request is simply made again.
    if (errno == EINTR) continue;
    // A held range may be reported as EACCES or EAGAIN; callers get one code to test for.
    if (errno == EACCES) return -EAGAIN;
    return negated_errno();
  }
}

int file_lock_range(file_handle file, int64_t offset, int64_t length, bool exclusive, bool wait) {
  // An exclusive lock needs a handle open for writing; the system refuses one opened with
  // file_access::read.
  return range_lock(file, exclusive ? F_WRLCK : F_RDLCK, offset, length, wait);
}

int file_unlock_range(file_handle file, int64_t offset, int64_t length) {
  return range_lock(file, F_UNLCK, offset, length, false);
}

int read_whole_file(std::string_view path, std::string& out, size_t max_size) {
  int fd = file_open(path, file_access::read, file_disposition::open_existing);
  if (fd < 0) return fd;
  int64_t size = file_size(fd);
  int rc = 0;
  if (size < 0) rc = int(size);
  else if (uint64_t(size) > max_size) rc = -EFBIG;
  else {
    out.resize(size_t(size));
    int64_t n = file_read_at(fd, out.data(), out.size(), 0);
    if (n < 0) rc = int(n);
    else out.resize(size_t(n));
  }
  file_close(fd);
  return rc;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = uint8_t(text[i]);
    uint32_t cp;
    size_t extra;
    if (b < 0x80) { cp = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
    else { out += char16_t(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (uint8_t(text[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
    }
    // Just the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD and then 'A'.
    if (!ok) { out += char16_t(0xFFFD); ++i; continue; }
    i += extra + 1;
    if (cp >= 0x10000) {
      // The reverse of the pairing in utf16_to_utf8: 0x1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and lower bits 0x200 give DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

}  // namespace tavrin
