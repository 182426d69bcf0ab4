// meshio/obj_text_reader.h: the line reader of the OBJ and MTL importer.
//
// Reads a text file (or bytes in memory) through a 16,424-byte buffer, one
// line at a time. A byte-order mark is honoured: UTF-8's is skipped, a
// UTF-16 text (little or big endian) is decoded; lines come out as UTF-8.
// A text without a mark is taken byte for byte. CR LF and a lone CR both
// end a line as a line feed. A line holds at most 1024 characters with its
// line feed; a longer one is cut, its rest read as the next line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace tavrin {

inline constexpr size_t obj_text_buffer_size = 16424;
inline constexpr size_t obj_text_line_limit = 1024;

class obj_text_reader {
 public:
  obj_text_reader() = default;
  ~obj_text_reader();
  obj_text_reader(const obj_text_reader&) = delete;
  obj_text_reader& operator=(const obj_text_reader&) = delete;

  // 0, or a negative error code when the file cannot be opened.
  int open(std::string_view path);
  // Reads `bytes`, which must outlive the reader.
  void open_memory(std::string_view bytes);

  // The next line, up to and including its line feed (the last line may
  // have none); false when the text is exhausted.
  bool read_text_line(std::string& line);
  bool text_reader_at_end();

 private:
  enum class encoding : uint8_t { bytes, utf16_le, utf16_be };
  bool fill();
  int next_byte();
  // The next character (a byte, or a UTF-16 code point); -1 at the end.
  int32_t next_char();
  int32_t peek_char();
  void read_mark();

  file_handle file_ = invalid_file;
  int64_t file_offset_ = 0;
  std::vector<char> buffer_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool memory_ = false;
  encoding encoding_ = encoding::bytes;
  int32_t peeked_ = -2;  // -2: none
};

// Characters of code 32 or less.
inline bool is_text_blank(char c) { return static_cast<unsigned char>(c) <= 32; }
// Removes leading and trailing blanks.
std::string_view trim_text_blanks(std::string_view text);
// Advances pos over blanks.
void skip_text_blanks(std::string_view text, size_t& pos);

}  // namespace tavrin
