#include "inventory/usb_restore.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

#ifdef TAVRIN_TEST_HOOKS
std::atomic<bool> helper_threads_refused{false};
#endif

// A thread running `body`, or none (not joinable) when it cannot be made.
template <typename body_type>
std::thread helper_thread(body_type&& body) {
#ifdef TAVRIN_TEST_HOOKS
  if (helper_threads_refused) return {};
#endif
  try {
    return std::thread(std::forward<body_type>(body));
  } catch (const std::system_error&) {
    return {};
  }
}

// The digest of a file: the SHA-256 of each block of restore_block_size
// bytes (the last one may be shorter), so that blocks can be digested on
// several threads, while copying and when reading back. Two files of one
// size have equal digests when their bytes are equal.
constexpr size_t read_back_threads = 3;
// Written data goes to the device in runs of this many blocks while the
// copy goes on (see copy_blocks).
constexpr uint64_t writeback_blocks = 4;

struct block_digest {
  uint8_t bytes[32];
};
using file_digest = std::vector<block_digest>;

size_t block_count(int64_t size) { return size_t((size + int64_t(restore_block_size) - 1) / int64_t(restore_block_size)); }

void digest_block(const uint8_t* data, size_t length, block_digest& digest) {
  sha256_context context;
  sha256_init(context);
  sha256_update(context, data, length);
  sha256_final(context, digest.bytes);
}

// The digest of a stream of blocks, taken on threads of their own while the
// caller reads and writes the next ones. Block i lives in buffer i % slots;
// the caller fills it only after block i - slots is digested. Each worker
// takes the next block handed over, in turn, and digests it alone. When no
// thread can be made, the caller's thread digests each block as it is
// handed over.
class digest_pipe {
 public:
  static constexpr size_t workers = 2;
  static constexpr size_t slots = 2 * workers;

  explicit digest_pipe(int64_t size) : memory_(new uint8_t[slots * restore_block_size]), digest_(block_count(size)) {
    for (std::thread& worker : workers_) worker = helper_thread([this] { run(); });
  }
  ~digest_pipe() { stop(); }
  digest_pipe(const digest_pipe&) = delete;
  digest_pipe& operator=(const digest_pipe&) = delete;

  // The buffer of block `index`, free to be filled.
  uint8_t* buffer_for(uint64_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return index < slots || finished_[index % slots] == index - slots + 1; });
    return slot(index);
  }

  // Block `index` (the next one) holds `length` bytes to digest.
  void hand_over(uint64_t index, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    ++handed_;
    if (!any_worker()) {
      digest_block(slot(index), length, digest_[index]);
      finished_[index % slots] = index + 1;
      ++digested_;
      return;
    }
    lengths_[index % slots] = length;
    changed_.notify_all();
  }

  // The digest of every block handed over.
  file_digest finish() {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return digested_ == handed_; });
    }
    stop();
    digest_.resize(size_t(handed_));
    return std::move(digest_);
  }

 private:
  uint8_t* slot(uint64_t index) { return memory_.get() + (index % slots) * restore_block_size; }

  bool any_worker() const {
    for (const std::thread& worker : workers_)
      if (worker.joinable()) return true;
    return false;
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return stopping_ || taken_ < handed_; });
      if (stopping_) return;
      const uint64_t index = taken_++;
      const size_t length = lengths_[index % slots];
      hold.unlock();
      digest_block(slot(index), length, digest_[index]);
      hold.lock();
      finished_[index % slots] = index + 1;
      ++digested_;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
  }

  std::unique_ptr<uint8_t[]> memory_;
  file_digest digest_;  // entry i written by the thread that digests block i
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t handed_ = 0, taken_ = 0, digested_ = 0;  // under lock_
  uint64_t finished_[slots] = {};  // under lock_: 1 + the last block digested in each slot
  size_t lengths_[slots] = {};     // under lock_
  bool stopping_ = false;          // under lock_
  std::thread workers_[workers];
};

// Copies the source into the work file; the digest of what was read.
copy_outcome copy_blocks(int source, int work, int64_t size, file_digest* digest) {
  digest_pipe pipe(size);
  int64_t done = 0;
  for (uint64_t index = 0; done < size; ++index) {
    transfer_progress = int32_t(done * 100 / size);
    size_t block = size_t(std::min<int64_t>(int64_t(restore_block_size), size - done));
    uint8_t* buffer = pipe.buffer_for(index);
    int64_t got = file_read_at(source, buffer, block, done);
    if (got != int64_t(block)) return failure(int32_t(got));
    int64_t put = file_write_at(work, buffer, block, done);
    if (put != int64_t(block)) return failure(int32_t(put));
    pipe.hand_over(index, block);
    done += int64_t(block);
    // The device starts on each run of written blocks while the next ones are
    // copied, so that the flush after the copy has little left to write.
    if ((index + 1) % writeback_blocks == 0 || done == size) {
      const int64_t start = int64_t(index / writeback_blocks * restore_block_size);
      file_start_writeback(work, start, done - start);
    }
    passing("block");
  }
  *digest = pipe.finish();
  return {};
}

// Digests blocks first, first + step, ... of the flushed work file, read
// back through `work`, into `digest`; false when a read fails.
bool digest_blocks(int work, int64_t size, size_t first, size_t step, file_digest& digest) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[restore_block_size]);
  for (size_t k = first; k < digest.size(); k += step) {
    const int64_t at = int64_t(k * restore_block_size);
    const size_t length = size_t(std::min<int64_t>(int64_t(restore_block_size), size - at));
    if (file_read_at(work, buffer.get(), length, at) != int64_t(length)) return false;
    digest_block(buffer.get(), length, digest[k]);
  }
  return true;
}

// Whether the flushed work file, read back, has the digest of what was read
// (*same), and the database check of it. The two only read the file: the
// read-back runs on threads of its own, a share of the blocks each,
// beside the check (a share no thread could take is read in turn first).
// A copy that differs fails as such whatever its check.
int32_t read_back_and_check(const std::string& work_path, int64_t size, const file_digest& read_digest,
                            bool* same) {
  *same = false;
  open_file work{file_open(work_path, file_access::read, file_disposition::open_existing)};
  file_digest written(block_count(size));
  bool share_read[read_back_threads] = {};
  auto read_share = [&](size_t t) {
    share_read[t] = work.handle >= 0 && digest_blocks(work.handle, size, t, read_back_threads, written);
  };
  std::thread readers[read_back_threads];
  for (size_t t = 0; t < read_back_threads; ++t) {
    readers[t] = helper_thread([&read_share, t] { read_share(t); });
    if (!readers[t].joinable()) read_share(t);
  }
  int32_t check = check_inventory_copy(work_path);
  bool read_back = true;
  for (size_t t = 0; t < read_back_threads; ++t) {
    if (readers[t].joinable()) readers[t].join();
    read_back = read_back && share_read[t];
  }
  uint8_t extra = 0;
  if (read_back && file_read_at(work.handle, &extra, 1, size) != 0) read_back = false;
  *same = read_back && written.size() == read_digest.size() &&
          std::equal(written.begin(), written.end(), read_digest.begin(),
                     [](const block_digest& a, const block_digest& b) {
                       return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
                     });
  return check;
}

copy_outcome copy_and_check(const std::string& source_name, const std::string& work_path) {
  open_file source{file_open(source_name, file_access::read, file_disposition::open_existing)};
  if (source.handle < 0) return failure(source.handle);
  int64_t size = file_size(source.handle);
  if (size <= 0) return failure(int32_t(size));
  open_file work{file_open(work_path, file_access::read_write, file_disposition::create_always, 0600)};
  if (work.handle < 0) return failure(work.handle);
  file_digest read_digest;
  copy_outcome outcome = copy_blocks(source.handle, work.handle, size, &read_digest);
  if (outcome.code != 0) return outcome;
  file_close(source.take());
  int rc = file_sync(work.handle);
  passing("flush");
  if (rc != 0) return failure(rc);
  rc = file_close(work.take());
  if (rc != 0) return failure(rc);
  bool same = false;
  int32_t check = read_back_and_check(work_path, size, read_digest, &same);
  if (!same) return failure(copy_check_failed, true);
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

#ifdef TAVRIN_TEST_HOOKS
void refuse_restore_helper_threads(bool refused) { helper_threads_refused = refused; }
#endif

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
