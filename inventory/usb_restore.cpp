#include "inventory/usb_restore.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/crypto/sha256.h"
#include "foundation/trace.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_copy_check.h"
#include "inventory/usb_transfer_state.h"
#include "platform/file.h"

namespace tavrin {

std::atomic<bool> restore_copy_damaged{false};

namespace {

std::mutex source_lock;
std::string source_path;
void (*step_hook)(const char*) = nullptr;

void passing(const char* step) {
  if (step_hook) step_hook(step);
}

// A handle closed at the end of its scope unless taken.
struct open_file {
  int handle = -1;
  ~open_file() {
    if (handle >= 0) file_close(handle);
  }
  int take() {
    int h = handle;
    handle = -1;
    return h;
  }
};

struct copy_outcome {
  int32_t code = 0;
  bool damaged = false;
};

copy_outcome failure(int32_t code, bool damaged = false) { return {code, damaged}; }

// Copies the source into the work file; the digest of what was read.
copy_outcome copy_blocks(int source, int work, int64_t size, uint8_t* buffer, uint8_t digest[32]) {
  sha256_context context;
  sha256_init(context);
  int64_t done = 0;
  while (done < size) {
    transfer_progress = int32_t(done * 100 / size);
    size_t block = size_t(std::min<int64_t>(int64_t(restore_block_size), size - done));
    int64_t got = file_read_at(source, buffer, block, done);
    if (got != int64_t(block)) return failure(int32_t(got));
    int64_t put = file_write_at(work, buffer, block, done);
    if (put != int64_t(block)) return failure(int32_t(put));
    sha256_update(context, buffer, block);
    done += int64_t(block);
    passing("block");
  }
  sha256_final(context, digest);
  return {};
}

// The digest of the flushed work file, read back.
bool work_file_digest(const std::string& path, int64_t size, uint8_t* buffer, uint8_t digest[32]) {
  open_file work{file_open(path, file_access::read, file_disposition::open_existing)};
  if (work.handle < 0) return false;
  sha256_context context;
  sha256_init(context);
  int64_t done = 0;
  while (done < size) {
    size_t block = size_t(std::min<int64_t>(int64_t(restore_block_size), size - done));
    if (file_read_at(work.handle, buffer, block, done) != int64_t(block)) return false;
    sha256_update(context, buffer, block);
    done += int64_t(block);
  }
  uint8_t extra = 0;
  if (file_read_at(work.handle, &extra, 1, size) != 0) return false;
  sha256_final(context, digest);
  return true;
}

copy_outcome copy_and_check(const std::string& source_name, const std::string& work_path) {
  open_file source{file_open(source_name, file_access::read, file_disposition::open_existing)};
  if (source.handle < 0) return failure(source.handle);
  int64_t size = file_size(source.handle);
  if (size <= 0) return failure(int32_t(size));
  open_file work{file_open(work_path, file_access::read_write, file_disposition::create_always, 0600)};
  if (work.handle < 0) return failure(work.handle);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[restore_block_size]);
  uint8_t read_digest[32], written_digest[32];
  copy_outcome outcome = copy_blocks(source.handle, work.handle, size, buffer.get(), read_digest);
  if (outcome.code != 0) return outcome;
  file_close(source.take());
  int rc = file_sync(work.handle);
  passing("flush");
  if (rc != 0) return failure(rc);
  rc = file_close(work.take());
  if (rc != 0) return failure(rc);
  if (!work_file_digest(work_path, size, buffer.get(), written_digest) ||
      std::memcmp(read_digest, written_digest, sizeof read_digest) != 0)
    return failure(copy_check_failed, true);
  int32_t check = check_inventory_copy(work_path);
  if (check != 0) return failure(check, true);
  return {};
}

int32_t put_in_place(const std::string& folder, const std::string& work_path) {
  std::string fresh = folder + "/" + restored_inventory_name;
  file_delete(fresh);
  int32_t rc = file_rename(work_path, fresh);
  passing("rename");
  if (rc != 0) return rc;
  rc = folder_sync(folder);
  passing("folder flush");
  return rc;
}

}  // namespace

void set_restore_source(const std::string& path) {
  std::lock_guard<std::mutex> hold(source_lock);
  source_path = path;
}

void set_restore_step_hook(void (*hook)(const char* step)) { step_hook = hook; }

void restore_failed(int32_t code) {
  restore_result = code < 0 ? code : -1;
  restore_state = restore_state_result;
}

void restore_thread() {
  std::string source;
  {
    std::lock_guard<std::mutex> hold(source_lock);
    source = source_path;
  }
  restore_copy_damaged = false;
  std::string folder = inventory_folder();
  std::string work_path = folder + "/" + restore_work_name;
  copy_outcome outcome = copy_and_check(source, work_path);
  if (outcome.code == 0) outcome.code = put_in_place(folder, work_path);
  if (outcome.code != 0) {
    file_delete(work_path);
    write_trace("warning: restore of %s failed (%d)\n", source, outcome.code);
    restore_copy_damaged = outcome.damaged;
    return restore_failed(outcome.code);
  }
  restore_result = 0;
  restore_state = restore_state_result;
}

}  // namespace tavrin
