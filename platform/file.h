// platform/file.h: files by path, read and written at explicit offsets.
// Paths are 8-bit (UTF-8) or UTF-16; a UTF-16 path is converted to UTF-8.
// Results follow the program's rule: 0 or a count on success, the negated
// system error code (errno) on failure. A file_handle may be shared between
// threads; positioned reads and writes do not move a shared file position.
// Files are created with mode 0600 unless a call says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

using file_handle = int;
constexpr file_handle invalid_file = -1;

enum class file_access : uint8_t { read, read_write };
enum class file_disposition : uint8_t {
  open_existing,   // fails when missing
  open_always,     // created when missing
  create_new,      // fails when present
  create_always,   // truncated when present
};

// Returns a handle (>= 0) or a negative error code.
int file_open(std::string_view path, file_access access, file_disposition disposition,
              uint32_t create_mode = 0600);
int file_open(std::u16string_view path, file_access access, file_disposition disposition,
              uint32_t create_mode = 0600);
int file_close(file_handle file);

// Closes the file it holds on every path out of a scope; close() closes it
// early and gives the result.
class file_guard {
 public:
  explicit file_guard(file_handle file) : file_(file) {}
  ~file_guard() {
    if (file_ >= 0) file_close(file_);
  }
  file_guard(const file_guard&) = delete;
  file_guard& operator=(const file_guard&) = delete;
  file_handle get() const { return file_; }
  int close() {
    const int rc = file_close(file_);
    file_ = invalid_file;
    return rc;
  }

 private:
  file_handle file_;
};

int64_t file_read_at(file_handle file, void* data, size_t size, int64_t offset);
int64_t file_write_at(file_handle file, const void* data, size_t size, int64_t offset);
// Appends at the end of the file (files opened for appending share one end).
int64_t file_append(file_handle file, const void* data, size_t size);
int64_t file_size(file_handle file);
int file_set_size(file_handle file, int64_t size);
// Gives the space of a byte range back to the file system: the range reads
// as zeros afterwards and the file keeps its size (a hole is punched).
// -EOPNOTSUPP where the file system cannot punch holes.
int file_release_range(file_handle file, int64_t offset, int64_t length);
// Makes written data durable (fdatasync).
int file_sync(file_handle file);
// Starts writing a byte range's written data to the device without waiting
// for it, so that a later file_sync has less left to do. Only a hint: it
// makes nothing durable, and file_sync still reports any write error.
int file_start_writeback(file_handle file, int64_t offset, int64_t length);

bool file_exists(std::string_view path);
int file_delete(std::string_view path);
// Replaces `to` atomically when it exists.
int file_rename(std::string_view from, std::string_view to);
// A second name `to` for the file `from` (a hard link); fails when `to` exists.
int file_link(std::string_view from, std::string_view to);
// The permission bits of a file, or a negative error code.
int file_mode(std::string_view path);
// Makes the folder's entries (creations, renames) durable.
int folder_sync(std::string_view folder);
int folder_create(std::string_view path);
// Creates a folder that must not exist yet (readable by others); a negative
// code when it exists or cannot be made.
int folder_create_new(std::string_view path);
int set_current_folder(std::string_view path);
std::string current_folder();

// Byte-range locks owned by one open file (open-file-description locks):
// two handles exclude each other even inside one process. Without `wait`
// a held range gives -EAGAIN at once.
int file_lock_range(file_handle file, int64_t offset, int64_t length, bool exclusive, bool wait);
int file_unlock_range(file_handle file, int64_t offset, int64_t length);

// Reads a whole file (at most max_size bytes); negative error code on failure.
int read_whole_file(std::string_view path, std::string& out, size_t max_size = size_t(1) << 30);

// The system's text for a negated error code ("No space left on device").
std::string system_error_text(int error);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: every file_write_at on `file` that touches the byte range
// [offset, offset + length) fails with `error` (a negated errno, such as
// -ENOSPC) and writes nothing, until the fault is cleared with error 0.
// One fault at a time.
void set_file_write_fault(file_handle file, int64_t offset, int64_t length, int error);
#endif

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tavrin
