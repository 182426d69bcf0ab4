/*
 * Maps stream offsets to positions in cache files and manages the life of those files. write_ring
 * and read_ring do the wrapping transfers, and the spill functions reuse them with a file that
 * starts at the spill's base offset. create_cache_file serves both the ring store and the spill
 * files, so they draw on the same numbers. Transfers advance the caller's offset only on success,
 * so a failed one leaves it in place.
 */
#include "transport/ring_store.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/format.h"
#include "platform/owned_file.h"
#include "platform/system_info.h"

namespace tavrin {

static constexpr std::string_view cache_prefix = "net.cache.";
static constexpr std::string_view cache_suffix = ".tmp";

// 0, or the write's negated error (-EIO for a short write).
static int write_all_at(file_handle file, const uint8_t* bytes, uint32_t length, uint64_t position) {
  int64_t n = file_write_at(file, bytes, length, int64_t(position));
  if (n < 0) return int(n);
  return n == int64_t(length) ? 0 : -EIO;
}

int write_ring(file_handle file, const uint8_t* bytes, uint32_t length, uint32_t& offset,
               uint64_t position, uint32_t ring_size) {
  // The mask requires ring_size to be a power of two, which also keeps positions continuous when
  // the 32-bit offset wraps. length must not exceed ring_size, or the second piece would run past
  // the ring's end. With size 65536, offset 65530 and length 10, 6 bytes go to the end and 4 to
  // the start.
  uint32_t at = offset & (ring_size - 1);
  uint32_t first = ring_size - at < length ? ring_size - at : length;
  int rc = write_all_at(file, bytes, first, position + at);
  if (rc == 0 && length > first) rc = write_all_at(file, bytes + first, length - first, position);
  // The first piece may already be in the file at this point; the unchanged offset lets the caller
  // write the whole run again.
  if (rc < 0) return rc;
  offset += length;
  return 0;
}

int read_ring(file_handle file, uint8_t* bytes, uint32_t length, uint32_t& offset,
              uint64_t position, uint32_t ring_size) {
  uint32_t at = offset & (ring_size - 1);
  uint32_t first = ring_size - at < length ? ring_size - at : length;
  // Never-written parts of a sparse ring read as zeros, not as a short read.
  int64_t n = file_read_at(file, bytes, first, int64_t(position + at));
  if (n >= 0 && uint32_t(n) < first) std::memset(bytes + n, 0, first - uint32_t(n));
  int64_t m = 0;
  if (n >= 0 && length > first) {
    m = file_read_at(file, bytes + first, length - first, int64_t(position));
    if (m >= 0 && uint32_t(m) < length - first)
      std::memset(bytes + first + m, 0, length - first - uint32_t(m));
  }
  if (n < 0 || m < 0) {
    // Clears the first piece too, even if it was read well, so no partial data is left in the
    // output.
    std::memset(bytes, 0, length);
    return -1;
  }
  offset += length;
  return 0;
}

static std::string in_folder(std::string_view folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  std::string path(folder);
  if (path.back() != '/') path += '/';
  return path + name;
}

std::string cache_file_name(std::string_view folder, uint32_t number) {
  return in_folder(folder, format_string("net.cache.%d.tmp", int32_t(number)));
}

int delete_stale_cache_files(std::string_view folder) {
  return delete_unowned_files(folder.empty() ? std::string_view(".") : folder, cache_prefix,
                              cache_suffix);
}

int create_cache_file(std::string_view folder, uint32_t& number, file_handle& file) {
  static std::atomic<uint32_t> scratch_counter{0};
  // The scratch name matches the clean-up pattern, so one left by a crash
  // in the middle of a creation is removed too.
  std::string scratch = in_folder(
      folder, format_string("net.cache.~%u-%u.tmp", process_id(), scratch_counter.fetch_add(1)));
  for (uint32_t n = 0; n < ring_store_names; ++n) {
    int fd = owned_file_create(cache_file_name(folder, n), scratch);
    if (fd >= 0) {
      number = n;
      file = fd;
      return 0;
    }
    // Only a taken name moves on to the next number; other errors would not go away by trying
    // further names.
    if (fd != -EEXIST) return fd;
  }
  return ring_store_no_free_name;
}

ring_store::~ring_store() { close(); }

int ring_store::open(std::string_view folder) {
  close();
  folder_ = std::string(folder.empty() ? std::string_view(".") : folder);
  // Runs before the creation so that numbers held by dead files are free again.
  delete_stale_cache_files(folder_);
  return create_cache_file(folder_, number_, file_);
}

void ring_store::close() {
  if (file_ < 0) return;
  owned_file_delete(file_, cache_file_name(folder_, number_));
  file_ = invalid_file;
}

int release_connection_rings(file_handle ring_file, uint32_t connection) {
  // Widened before multiplying: from connection 30 on, the product no longer fits 32 bits.
  return file_release_range(ring_file, int64_t(uint64_t(connection) * ring_block_size),
                            int64_t(ring_block_size));
}

int start_spill(spill_file& spill, std::string_view folder, file_handle ring_file,
                uint64_t ring_position, uint32_t ring_size, uint32_t read, uint32_t received) {
  if (spill.active) return -1;
  uint32_t number;
  file_handle file;
  int rc = create_cache_file(folder, number, file);
  if (rc < 0) return rc;
  // Filled in before the copying, because close_spill_file does nothing for an inactive spill and
  // could not remove the new file after a failure.
  spill.active = true;
  spill.number = number;
  spill.file = file;
  spill.base = read;
  uint32_t unread = received - read;
  std::vector<uint8_t> buffer(unread > ring_size ? ring_size : unread);
  // Two offsets, as each call advances its own. With read = 5000 and received = 9000, 4000 bytes
  // land at file position 0, and stream offset 9000 then continues at position 4000.
  uint32_t from = read, to = read;
  rc = read_ring(ring_file, buffer.data(), uint32_t(buffer.size()), from, ring_position, ring_size);
  if (rc == 0) rc = write_spill(spill, buffer.data(), uint32_t(buffer.size()), to);
  if (rc < 0) close_spill_file(spill, folder);  // the channel goes on without a spill file
  return rc;
}

int write_spill(const spill_file& spill, const uint8_t* bytes, uint32_t length, uint32_t& offset) {
  // The 64-bit sum cannot overflow. An offset before the base wraps to a large distance and is
  // refused: base 1000 and offset 900 give 4294967196, above the capacity.
  if (uint64_t(offset - spill.base) + length > spill_capacity) return -1;
  // A local offset relative to the base; the caller's stream offset moves only after the write has
  // succeeded.
  uint32_t at = offset - spill.base;
  if (int rc = write_ring(spill.file, bytes, length, at, 0, spill_capacity); rc < 0) return rc;
  offset += length;
  return 0;
}

int read_spill(const spill_file& spill, uint8_t* bytes, uint32_t length, uint32_t& offset) {
  if (uint64_t(offset - spill.base) + length > spill_capacity) {
    std::memset(bytes, 0, length);
    return -1;
  }
  uint32_t at = offset - spill.base;
  if (read_ring(spill.file, bytes, length, at, 0, spill_capacity) < 0) return -1;
  offset += length;
  return 0;
}

int close_spill_file(spill_file& spill, std::string_view folder) {
  if (!spill.active) return 0;
  int rc = owned_file_delete(spill.file, cache_file_name(folder, spill.number));
  // Reset even if the deletion failed, so the channel no longer counts as spilling and a second
  // call does nothing.
  spill = spill_file{};
  return rc;
}

}  // namespace tavrin
