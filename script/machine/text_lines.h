// script/machine/text_lines.h: the lines of text items. A text is UTF-16;
// a line ends after a "\n" character, and a line end as the text's last
// character starts no further line.
//
// The first reading of a text stores its line index as level 1 of the
// text's container (same kind and signature), u32 values: the number of
// lines n, the byte offset where each line 1..n starts (the first is 0),
// and the text's length in bytes. Later readings take a slice of that
// index and a slice of the text, never the whole text.
//
// Lines are read only inside the indexed text: an index whose offsets
// leave the text is damaged; it is built again once, and a line it still
// cannot give is empty.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin::script {

constexpr uint8_t text_container_kind = 4;

// Whether level 1 of the container is stored.
bool container_lod1_exists(const uint8_t signature[16], uint8_t kind);

// `length` bytes from content offset `offset` of a stored container level,
// read page by page: false (out zeroed) when the level is not stored or
// the slice passes its end.
bool retrieve_container_slice(uint8_t* out, uint32_t length, uint32_t offset, uint8_t level,
                              const uint8_t signature[16], uint8_t kind);

// The line index of a text (its number of lines, the starts, the length).
std::vector<uint32_t> build_line_index(const std::vector<uint8_t>& text);
// Stores the line index as level 1 unless it is stored already.
void ensure_line_index(const uint8_t signature[16], uint8_t kind);

uint32_t count_text_lines(const uint8_t signature[16]);
// Line `line` (1..n, else empty) into `out`, at most `room` characters,
// without its trailing characters below 32; `count` the characters given.
void read_text_line(const uint8_t signature[16], int32_t line, uint32_t room, char16_t* out, uint32_t& count);

}  // namespace tavrin::script
