/*
 * Moves one part of a spooled multipart body into a file of its own and later loads such a file
 * into memory. copy_post_parameter_to_file finds the part by name and copies its byte range out of
 * the spool file; take_temporary_file reads the result and removes it. Both work with plain file
 * handles, so each exit has to close what was opened.
 */
#include "web/post_part_files.h"

#include "foundation/trace.h"
#include "platform/file.h"
#include "foundation/str_desc.h"

namespace tavrin {

namespace {

constexpr size_t copy_chunk = 8192;

const post_part* find_part(const http_request& request, str_desc name) {
  for (const post_part* part = request.part_list.get(); part; part = part->next.get()) {
    if (!part->name) return nullptr;
    if (equal_folded(*part->name, name)) return part;
  }
  return nullptr;
}

// A negative handle means that the file is not open and its step is skipped. The target is closed
// before it is deleted, and a target that could not be created is not deleted. The fixed result -1
// lets the copy return this call directly.
int fail(const char* line, int source, int target, const std::string& file_name) {
  write_trace(line);
  if (target >= 0) {
    file_close(target);
    file_delete(file_name);
  }
  if (source >= 0) file_close(source);
  return -1;
}

}  // namespace

std::string handler_file_name(const char* stem, uint32_t handler) {
  return std::string(stem) + std::to_string(handler) + ".tmp";
}

int copy_post_parameter_to_file(const http_request& request, str_desc name,
                                const std::string& file_name) {
  if (request.body_kind != body_spooled) {
    write_trace(
        "error: copy_post_parameter_to_file() : bad html option : multipart required !\n");
    return -1;
  }
  const post_part* part = find_part(request, name);
  if (!part || part->data_length <= 0) return -1;
  int source = file_open(request.spool_file_name, file_access::read,
                         file_disposition::open_existing);
  if (source < 0)
    return fail("error: copy_post_parameter_to_file() : open file failed\n", -1, -1, file_name);
  int target = file_open(file_name, file_access::read_write, file_disposition::create_always);
  if (target < 0)
    return fail("error: copy_post_parameter_to_file() : create file failed\n", source, -1,
                file_name);
  std::vector<uint8_t> chunk(copy_chunk);
  // from walks through the spool file and to through the new file, which starts at 0. A part of
  // 20000 bytes is copied as 8192, 8192 and 3616.
  int64_t from = part->data_offset;
  int64_t left = part->data_length;
  int64_t to = 0;
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, int64_t(copy_chunk)));
    int64_t got = file_read_at(source, chunk.data(), want, from);
    // want is never more than what is left of the part, so a shorter read cannot be its normal
    // end.
    if (got != int64_t(want))
      return fail("error: copy_post_parameter_to_file() : read file failed\n", source, target,
                  file_name);
    if (file_write_at(target, chunk.data(), want, to) != int64_t(want))
      return fail("error: copy_post_parameter_to_file() : write file failed\n", source, target,
                  file_name);
    from += got, to += got, left -= got;
  }
  // A failed close fails the copy too. The target is then passed on as -1 so that fail does not
  // close it again, which is why the file is deleted here.
  if (file_close(target) < 0) {
    file_delete(file_name);
    return fail("error: copy_post_parameter_to_file() : close file failed\n", source, -1,
                file_name);
  }
  file_close(source);
  return 0;
}

temporary_file_read take_temporary_file(const std::string& file_name, size_t limit,
                                        std::vector<uint8_t>& bytes) {
  // Cleared first, so every result other than done leaves bytes empty.
  bytes.clear();
  int file = file_open(file_name, file_access::read, file_disposition::open_existing);
  if (file < 0) return temporary_file_read::not_opened;
  temporary_file_read result = temporary_file_read::done;
  // The size is tested before the buffer grows, so a file that is too large costs no memory.
  // Exactly limit bytes are accepted.
  int64_t size = file_size(file);
  if (size < 0) {
    result = temporary_file_read::short_read;
  } else if (uint64_t(size) > limit) {
    result = temporary_file_read::too_large;
  } else {
    bytes.resize(size_t(size));
    if (file_read_at(file, bytes.data(), bytes.size(), 0) != size) {
      bytes.clear();
      result = temporary_file_read::short_read;
    }
  }
  file_close(file);
  file_delete(file_name);
  return result;
}

}  // namespace tavrin
