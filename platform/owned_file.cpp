#include "platform/owned_file.h"

#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

static int negated_errno() { return errno ? -errno : -1; }

// Takes the owner's lock; the file must be open for writing.
static int take_owner_lock(file_handle file) { return file_lock_range(file, 0, 0, true, false); }

static int create_scratch(const std::string& scratch) {
  int fd = file_open(scratch, file_access::read_write, file_disposition::create_new);
  if (fd != -EEXIST) return fd;
  // A scratch name of a dead process (same process id, earlier boot).
  int old = file_open(scratch, file_access::read_write, file_disposition::open_existing);
  if (old >= 0) {
    if (take_owner_lock(old) == 0) ::unlink(scratch.c_str());
    file_close(old);
  }
  return file_open(scratch, file_access::read_write, file_disposition::create_new);
}

int owned_file_create(std::string_view name, std::string_view scratch_name) {
  std::string target(name), scratch(scratch_name);
  int rc = -ENOENT;
  // A cleaner in another process may lock or delete the scratch file in the
  // moment before we lock it; the lock or the link then fails, and we begin
  // again.
  for (int attempt = 0; attempt < 8 && (rc == -ENOENT || rc == -EAGAIN); ++attempt) {
    int fd = create_scratch(scratch);
    if (fd < 0) return fd;
    rc = take_owner_lock(fd);
    if (rc == 0 && ::link(scratch.c_str(), target.c_str()) != 0) rc = negated_errno();
    if (rc != -ENOENT && rc != -EAGAIN) ::unlink(scratch.c_str());
    if (rc == 0) return fd;
    file_close(fd);
  }
  return rc;
}

static bool same_file(file_handle file, const std::string& path) {
  struct stat a, b;
  if (::fstat(file, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int delete_unowned_files(std::string_view folder, std::string_view prefix,
                         std::string_view suffix) {
  std::string dir(folder.empty() ? std::string_view(".") : folder);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return negated_errno();
  int deleted = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry.size() < prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(suffix))
      continue;
    std::string path = dir + "/" + std::string(entry);
    int fd = file_open(path, file_access::read_write, file_disposition::open_existing);
    if (fd < 0) continue;
    // The name may have been replaced between opening and locking: delete
    // only the very file whose lock was free.
    if (take_owner_lock(fd) == 0 && same_file(fd, path) && ::unlink(path.c_str()) == 0)
      ++deleted;
    file_close(fd);
  }
  ::closedir(d);
  return deleted;
}

int owned_file_delete(file_handle file, std::string_view name) {
  std::string path(name);
  int rc = ::unlink(path.c_str()) == 0 ? 0 : negated_errno();
  int closed = file_close(file);
  return rc < 0 ? rc : closed;
}

}  // namespace tavrin
