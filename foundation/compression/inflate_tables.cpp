// foundation/compression/inflate_tables.cpp: canonical code -> lookup table.
#include "foundation/compression/inflate_tables.h"

#include "foundation/compression/deflate_format.h"

namespace tavrin {

namespace {

// Turns a list of code lengths into a table that decodes a code in one or two lookups.
// build_inflate_table refuses oversubscribed lengths, assigns canonical codes in symbol order,
// reserves a subtable for each root prefix with longer codes, and copies each symbol's entry to
// every slot whose low bits match its code. symbol_entry supplies value, extra bits and flags; the
// builder adds the bit count. A failed build may leave the table untouched or half filled.
uint32_t symbol_entry(inflate_alphabet alphabet, int symbol) {
  using namespace inflate_entry;
  switch (alphabet) {
    case inflate_alphabet::literal_length:
      if (symbol < 256) return literal | (uint32_t(symbol) << 16);
      if (symbol == 256) return end_of_block;
      if (symbol > 285) return invalid;
      return length | (uint32_t(deflate_length_extra[symbol - 257]) << 4) |
             (uint32_t(deflate_length_base[symbol - 257]) << 16) | (symbol == 284 ? check_284 : 0);
    case inflate_alphabet::distance:
      if (symbol >= deflate_distance_symbols) return refused;
      return length | (uint32_t(deflate_distance_extra[symbol]) << 4) |
             (uint32_t(deflate_distance_base[symbol]) << 16);
    case inflate_alphabet::code_length:
      return literal | (uint32_t(symbol) << 16);
  }
  return invalid;
}

}  // namespace

int32_t build_inflate_table(inflate_alphabet alphabet, const uint8_t* lengths, int n,
                            uint32_t* table, int root, int capacity) {
  int count[deflate_max_code_length + 1] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int32_t left = 1;
  for (int l = 1; l <= deflate_max_code_length; ++l) {
    // left is the code space still free at length l. Lengths 1, 1, 1 give 2 - 3 = -1 and are
    // refused; a single length 1 passes.
    left = (left << 1) - count[l];
    if (left < 0) return inflate_oversubscribed_code;
  }
  uint32_t next_code[deflate_max_code_length + 2] = {};
  for (int l = 1; l <= deflate_max_code_length; ++l)
    next_code[l] = (next_code[l - 1] + uint32_t(count[l - 1])) << 1;

  const int root_size = 1 << root;
  uint32_t code[320];
  uint8_t deepest[1 << inflate_literal_root] = {};
  for (int i = 0; i < n; ++i) {
    int l = lengths[i];
    if (l == 0) continue;
    code[i] = reverse_bits(next_code[l]++, l);
    if (l > root) {
      uint32_t prefix = code[i] & uint32_t(root_size - 1);
      if (deepest[prefix] < l) deepest[prefix] = uint8_t(l);
    }
  }
  // Slots that no code fills stay invalid. They carry root as their bit count, so decode_careful
  // reports them only once all root bits are present.
  for (int i = 0; i < root_size; ++i) table[i] = inflate_entry::invalid | uint32_t(root);
  int next_free = root_size;
  for (int prefix = 0; prefix < root_size; ++prefix) {
    if (deepest[prefix] == 0) continue;
    // Sized for the longest code under the prefix: root 10 and length 13 give 3 index bits, 8
    // slots.
    int sub_bits = deepest[prefix] - root;
    int size = 1 << sub_bits;
    if (next_free + size > capacity) return inflate_oversubscribed_code;
    table[prefix] = inflate_entry::subtable | uint32_t(root) | (uint32_t(sub_bits) << 4) |
                    (uint32_t(next_free) << 16);
    for (int i = 0; i < size; ++i) table[next_free + i] = inflate_entry::invalid | uint32_t(sub_bits);
    next_free += size;
  }
  for (int i = 0; i < n; ++i) {
    int l = lengths[i];
    if (l == 0) continue;
    uint32_t entry = symbol_entry(alphabet, i);
    if (l <= root) {
      // The bits above a short code can be anything, so a 3-bit code under root 10 fills every
      // eighth slot, 128 in all.
      for (uint32_t k = code[i]; k < uint32_t(root_size); k += 1u << l) table[k] = entry | uint32_t(l);
    } else {
      uint32_t link = table[code[i] & uint32_t(root_size - 1)];
      uint32_t offset = inflate_entry::value(link);
      uint32_t sub_size = 1u << inflate_entry::extra(link);
      int l2 = l - root;
      for (uint32_t k = code[i] >> root; k < sub_size; k += 1u << l2)
        table[offset + k] = entry | uint32_t(l2);
    }
  }
  return 0;
}

}  // namespace tavrin
