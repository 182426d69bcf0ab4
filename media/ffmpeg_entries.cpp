/*
 * Resolves FFmpeg's functions at run time and keeps one start result for the process.
 * init_media_player_mf holds start_lock while load_media_entries opens the libraries and fills a
 * fresh table; it then quiets logging, starts the network layer and publishes the table.
 * media_library hands that table out only after a successful start, so init_media_player_mf has to
 * run first.
 */
#include "media/ffmpeg_entries.h"

#include <cstring>
#include <mutex>

#include "foundation/trace.h"
#include "platform/shared_library.h"

namespace tavrin {

namespace {

struct opened_libraries {
  void* avutil = nullptr;
  void* swresample = nullptr;
  void* swscale = nullptr;
  void* avcodec = nullptr;
  void* avformat = nullptr;
};

std::string avformat_name_override;

const char* avformat_file_name() {
  return avformat_name_override.empty() ? avformat_soname : avformat_name_override.c_str();
}

// Stops at the first library that fails, without closing the handles opened before it. avutil
// comes first because the other four depend on it.
bool open_libraries(opened_libraries& l) {
  const char* names[] = {avutil_soname, swresample_soname, swscale_soname, avcodec_soname, avformat_file_name()};
  void** slots[] = {&l.avutil, &l.swresample, &l.swscale, &l.avcodec, &l.avformat};
  for (size_t i = 0; i < 5; ++i) {
    *slots[i] = open_shared_library(names[i]);
    if (!*slots[i]) {
      write_trace("error: load_media_entries() : %s does not load\n", names[i]);
      return false;
    }
  }
  return true;
}

// Copies the entry's address into the table's field of the same type.
template <class Field>
bool take_entry(void* library, const char* name, Field& field) {
  void* address = shared_library_entry(library, name);
  if (!address) {
    write_trace("error: load_media_entries() : entry %s is missing\n", name);
    return false;
  }
  // Field is the function-pointer type of FFmpeg's own declaration; copying the bytes avoids a
  // cast from void* to a function pointer, which needs both to have the same size.
  static_assert(sizeof field == sizeof address);
  std::memcpy(&field, &address, sizeof field);
  return true;
}

std::mutex start_lock;
// Only 0 lets init_media_player_mf attempt a load.
int32_t start_result = 0;  // guarded by start_lock
const media_entries* started_entries = nullptr;

}  // namespace

const media_entries* load_media_entries() {
  opened_libraries libraries;
  if (!open_libraries(libraries)) return nullptr;
  media_entries* table = new media_entries;  // kept for the life of the process
// Expands to one take_entry call per listed function; the first missing one deletes the partly
// filled table, so a returned table has no null entry.
#define TAVRIN_TAKE_MEDIA_ENTRY(library, entry)                     \
  if (!take_entry(libraries.library, #entry, table->entry)) { \
    delete table;                                                   \
    return nullptr;                                                 \
  }
  TAVRIN_MEDIA_ENTRIES(TAVRIN_TAKE_MEDIA_ENTRY)
#undef TAVRIN_TAKE_MEDIA_ENTRY
  return table;
}

int32_t init_media_player_mf() {
  std::lock_guard<std::mutex> hold(start_lock);
  if (start_result != 0) return start_result;
  const media_entries* entries = load_media_entries();
  if (!entries) {
    start_result = -1;
    return start_result;
  }
  entries->av_log_set_level(AV_LOG_QUIET);
  if (entries->avformat_network_init() < 0) {
    write_trace("error: init_media_player_mf() : avformat_network_init() failed\n");
    start_result = -1;
    return start_result;
  }
  started_entries = entries;
  start_result = 1;
  return start_result;
}

const media_entries* media_library() {
  std::lock_guard<std::mutex> hold(start_lock);
  return start_result == 1 ? started_entries : nullptr;
}

#ifdef TAVRIN_TEST_HOOKS
void set_media_library_name_for_test(const std::string& avformat_name) {
  std::lock_guard<std::mutex> hold(start_lock);
  avformat_name_override = avformat_name;
}

void forget_media_start_for_test() {
  std::lock_guard<std::mutex> hold(start_lock);
  // The old table stays allocated, but media_library returns nullptr until another start succeeds.
  start_result = 0;
}
#endif

}  // namespace tavrin
