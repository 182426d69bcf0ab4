// inventory/object_conversion.h: the one-time conversion of the object
// containers written by earlier versions (layout_old_object.h) and of the
// INVENTORY13 rows that refer to them.
//
// Converting an object changes its signature, and so the signatures that
// the objects containing it and the rows naming it hold. The conversion
// lists every object container, expands each one depth-first so that an
// object stands after every object that contains it, keeps each object's
// last place only, and converts from the innermost outwards; then it
// rewrites every row.
//
// Damaged inventories: an object that contains itself (directly or deeper)
// is passed over where it repeats, with a trace line; an old container
// shorter than its header is left as it is (trace line), and what names it
// loses the reference: an object drops the entry, a row keeps its place
// with a zero signature. Two old objects that become equal are stored once
// with the sum of their reference counts.
//
// Runs inside the caller's INVENTORY.DB transaction (the client core's
// one-time start step). Database failures are program errors.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

struct conversion_entry {
  std::array<uint8_t, 16> old_signature{};
  uint32_t reference_count = 0;
  std::array<uint8_t, 16> new_signature{};  // zero until converted (or when left as it is)
};

using conversion_list = std::vector<conversion_entry>;

// The depth-first step: appends the entry of `signature` (a copy of its
// first place in the list) and then, below it, every object it contains.
// Nothing for a zero signature or one not in the list; `chain` holds the
// objects being expanded, and a signature already in it is passed over with
// a trace line.
void append_sub_object(conversion_list& list, const std::array<uint8_t, 16>& signature,
                       std::vector<std::array<uint8_t, 16>>& chain);

void convert_object_containers_once();

// The 80-byte entries and 2640-byte header of an old container's content
// (pure; object entries keep their old signatures).
std::vector<uint8_t> convert_old_header(const uint8_t* old_header);
std::vector<uint8_t> convert_old_entry(const uint8_t* old_entry);
// The entries' size (42 or 46) for a content length of at least the header.
uint32_t old_entry_size_for(uint32_t length);

}  // namespace tavrin
