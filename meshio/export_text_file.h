// meshio/export_text_file.h: the buffered text file that the mesh
// writers fill (OBJ, MTL and the text and bytes of a GLB file).
//
// Text arrives as UTF-16 characters (text_writer_put_char_crlf) or as UTF-8
// (export_text_write, the same as putting each of its characters); each is
// stored in the file's encoding, and a line feed is stored as carriage
// return + line feed. The 16384-byte buffer goes to the file whenever fewer
// than 4 bytes are free, on flush and on close.
//
// A lasting failure sticks: the first write that fails or stops short keeps
// its negative code (-1 for a short write); from then on every write and
// flush returns it without writing, and closing skips the final flush but
// still closes the file.
//
// A file can also collect its bytes in memory (open_export_text_memory), for
// writers that are run without a disk. One file belongs to one thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace tavrin {

enum export_text_encoding : uint8_t {
  export_text_8bit = 0,     // a character above 255 is stored as '?'
  export_text_utf8 = 1,     // mark EF BB BF
  export_text_utf16le = 2,  // mark FF FE
  export_text_utf16be = 3,  // mark FE FF
};

inline constexpr size_t export_text_buffer_size = 16384;
inline constexpr size_t export_path_limit = 256;   // bytes of an 8-bit path
inline constexpr size_t export_wide_path_units = 260;

struct export_text_file {
  file_handle handle = invalid_file;
  int32_t error = 0;
  uint8_t encoding = 0;
  bool open_for_writing = false;
  bool in_memory = false;
  char16_t pending_high_surrogate = 0;
  uint32_t fill = 0;
  int64_t offset = 0;  // where the buffer's first byte goes in the file
  std::string memory;  // the bytes of a file held in memory
  std::array<uint8_t, export_text_buffer_size> buffer{};
};

// Converts the UTF-8 path (at most 256 bytes) and opens the file through
// open_text_writer. 0, or a negative code.
int32_t open_export_text_file(export_text_file& file, std::string_view path, uint8_t encoding);
// Creates (or replaces) the file, readable by others, and writes the
// encoding's byte-order mark. 0; the system's negative code when the file
// cannot be created; -1 when the mark cannot be written (the file is then
// closed).
int32_t open_text_writer(export_text_file& file, std::u16string_view path, uint8_t encoding);
// A file whose bytes stay in memory (file.memory after the close).
void open_export_text_memory(export_text_file& file, uint8_t encoding);
// Writes the mark of the file's encoding at the current end; true when all
// its bytes were written (always for encoding 0).
bool write_byte_order_mark(export_text_file& file);
// Moves the file back to its start and empties it, so that what follows is
// the whole file (an export file thus begins without a byte-order mark).
int32_t export_text_file_rewind(export_text_file& file);

// One UTF-16 character; a line feed becomes CR LF. 0 or the first error.
int32_t text_writer_put_char_crlf(char16_t ch, export_text_file& file);
// UTF-8 text, as if each of its characters were put.
int32_t export_text_write(export_text_file& file, std::string_view utf8);
// Bytes stored as they are, bypassing the encoding (the GLB's binary parts).
int32_t export_text_write_bytes(export_text_file& file, const void* bytes, size_t size);

// A program error on a file that was never opened; -1 when it is not open
// for writing; otherwise writes the buffer and returns the error code.
int32_t flush_export_text_file(export_text_file& file);
// Writes bytes at an earlier position of the file, after a flush (the GLB's
// chunk lengths). 0 or the error code, which is kept.
int32_t export_text_file_patch(export_text_file& file, int64_t position, const void* bytes, size_t size);
// The byte position where the next byte goes (the buffer included).
int64_t export_text_file_position(const export_text_file& file);
// The handle; a program error when the file is not open.
file_handle export_text_file_handle(const export_text_file& file);
// Flushes (unless an error is kept) and closes; the first error, or the
// close's.
int32_t close_export_text_file(export_text_file& file);

}  // namespace tavrin
