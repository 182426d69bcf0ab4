/*
 * Looks up the bit pattern that stands for a run of white or black pixels in fax coding. The
 * tables are built at compile time from texts of 0 and 1, and the run length itself gives the
 * index. A run of 64 or more is split by the caller: a make-up code for the multiple of 64, then a
 * terminating code for the rest. A white run of 200, for example, is make-up 192 (010111) followed
 * by terminating 8 (10011).
 */
#include "images/fax_codes.h"

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Indexed by run length, so the order of entries is the coding itself. The length field matters as
// much as the bits: runs 1 (000111) and 2 (0111) both have the value 7 and differ only in being 6
// and 4 bits long. An entry left out at the end would still compile, as a code of length 0. Run 0
// needs a code too, because a fax row starts with a white run even when its first pixel is black.
constexpr fax_code white_terminating[64] = {
    fax_code_of("00110101"), fax_code_of("000111"),   fax_code_of("0111"),     fax_code_of("1000"),
    fax_code_of("1011"),     fax_code_of("1100"),     fax_code_of("1110"),     fax_code_of("1111"),
    fax_code_of("10011"),    fax_code_of("10100"),    fax_code_of("00111"),    fax_code_of("01000"),
    fax_code_of("001000"),   fax_code_of("000011"),   fax_code_of("110100"),   fax_code_of("110101"),
    fax_code_of("101010"),   fax_code_of("101011"),   fax_code_of("0100111"),  fax_code_of("0001100"),
    fax_code_of("0001000"),  fax_code_of("0010111"),  fax_code_of("0000011"),  fax_code_of("0000100"),
    fax_code_of("0101000"),  fax_code_of("0101011"),  fax_code_of("0010011"),  fax_code_of("0100100"),
    fax_code_of("0011000"),  fax_code_of("00000010"), fax_code_of("00000011"), fax_code_of("00011010"),
    fax_code_of("00011011"), fax_code_of("00010010"), fax_code_of("00010011"), fax_code_of("00010100"),
    fax_code_of("00010101"), fax_code_of("00010110"), fax_code_of("00010111"), fax_code_of("00101000"),
    fax_code_of("00101001"), fax_code_of("00101010"), fax_code_of("00101011"), fax_code_of("00101100"),
    fax_code_of("00101101"), fax_code_of("00000100"), fax_code_of("00000101"), fax_code_of("00001010"),
    fax_code_of("00001011"), fax_code_of("01010010"), fax_code_of("01010011"), fax_code_of("01010100"),
    fax_code_of("01010101"), fax_code_of("00100100"), fax_code_of("00100101"), fax_code_of("01011000"),
    fax_code_of("01011001"), fax_code_of("01011010"), fax_code_of("01011011"), fax_code_of("01001010"),
    fax_code_of("01001011"), fax_code_of("00110010"), fax_code_of("00110011"), fax_code_of("00110100"),
};

// Same indexing as the white table, with different codes: a run of 2 is 11 here and 0111 there. A
// reader must therefore know the colour of the run before it can match a code.
constexpr fax_code black_terminating[64] = {
    fax_code_of("0000110111"),   fax_code_of("010"),          fax_code_of("11"),
    fax_code_of("10"),           fax_code_of("011"),          fax_code_of("0011"),
    fax_code_of("0010"),         fax_code_of("00011"),        fax_code_of("000101"),
    fax_code_of("000100"),       fax_code_of("0000100"),      fax_code_of("0000101"),
    fax_code_of("0000111"),      fax_code_of("00000100"),     fax_code_of("00000111"),
    fax_code_of("000011000"),    fax_code_of("0000010111"),   fax_code_of("0000011000"),
    fax_code_of("0000001000"),   fax_code_of("00001100111"),  fax_code_of("00001101000"),
    fax_code_of("00001101100"),  fax_code_of("00000110111"),  fax_code_of("00000101000"),
    fax_code_of("00000010111"),  fax_code_of("00000011000"),  fax_code_of("000011001010"),
    fax_code_of("000011001011"), fax_code_of("000011001100"), fax_code_of("000011001101"),
    fax_code_of("000001101000"), fax_code_of("000001101001"), fax_code_of("000001101010"),
    fax_code_of("000001101011"), fax_code_of("000011010010"), fax_code_of("000011010011"),
    fax_code_of("000011010100"), fax_code_of("000011010101"), fax_code_of("000011010110"),
    fax_code_of("000011010111"), fax_code_of("000001101100"), fax_code_of("000001101101"),
    fax_code_of("000011011010"), fax_code_of("000011011011"), fax_code_of("000001010100"),
    fax_code_of("000001010101"), fax_code_of("000001010110"), fax_code_of("000001010111"),
    fax_code_of("000001100100"), fax_code_of("000001100101"), fax_code_of("000001010010"),
    fax_code_of("000001010011"), fax_code_of("000000100100"), fax_code_of("000000110111"),
    fax_code_of("000000111000"), fax_code_of("000000100111"), fax_code_of("000000101000"),
    fax_code_of("000001011000"), fax_code_of("000001011001"), fax_code_of("000000101011"),
    fax_code_of("000000101100"), fax_code_of("000001011010"), fax_code_of("000001100110"),
    fax_code_of("000001100111"),
};

// Make-up codes of 64, 128, ... 1728.
constexpr fax_code white_makeup[27] = {
    fax_code_of("11011"),     fax_code_of("10010"),     fax_code_of("010111"),    fax_code_of("0110111"),
    fax_code_of("00110110"),  fax_code_of("00110111"),  fax_code_of("01100100"),  fax_code_of("01100101"),
    fax_code_of("01101000"),  fax_code_of("01100111"),  fax_code_of("011001100"), fax_code_of("011001101"),
    fax_code_of("011010010"), fax_code_of("011010011"), fax_code_of("011010100"), fax_code_of("011010101"),
    fax_code_of("011010110"), fax_code_of("011010111"), fax_code_of("011011000"), fax_code_of("011011001"),
    fax_code_of("011011010"), fax_code_of("011011011"), fax_code_of("010011000"), fax_code_of("010011001"),
    fax_code_of("010011010"), fax_code_of("011000"),    fax_code_of("010011011"),
};

// Entry i stands for a run of 64 * (i + 1), as in the white table. The 13-bit codes here are the
// longest in these tables, so each code fits the 16 bits of fax_code.
constexpr fax_code black_makeup[27] = {
    fax_code_of("0000001111"),    fax_code_of("000011001000"),  fax_code_of("000011001001"),
    fax_code_of("000001011011"),  fax_code_of("000000110011"),  fax_code_of("000000110100"),
    fax_code_of("000000110101"),  fax_code_of("0000001101100"), fax_code_of("0000001101101"),
    fax_code_of("0000001001010"), fax_code_of("0000001001011"), fax_code_of("0000001001100"),
    fax_code_of("0000001001101"), fax_code_of("0000001110010"), fax_code_of("0000001110011"),
    fax_code_of("0000001110100"), fax_code_of("0000001110101"), fax_code_of("0000001110110"),
    fax_code_of("0000001110111"), fax_code_of("0000001010010"), fax_code_of("0000001010011"),
    fax_code_of("0000001010100"), fax_code_of("0000001010101"), fax_code_of("0000001011010"),
    fax_code_of("0000001011011"), fax_code_of("0000001100100"), fax_code_of("0000001100101"),
};

// Extended make-up codes of 1792, 1856, ... 2560, shared by both colours.
constexpr fax_code extended_makeup[13] = {
    fax_code_of("00000001000"),  fax_code_of("00000001100"),  fax_code_of("00000001101"),
    fax_code_of("000000010010"), fax_code_of("000000010011"), fax_code_of("000000010100"),
    fax_code_of("000000010101"), fax_code_of("000000010110"), fax_code_of("000000010111"),
    fax_code_of("000000011100"), fax_code_of("000000011101"), fax_code_of("000000011110"),
    fax_code_of("000000011111"),
};

}  // namespace

// Covers the part of a run below 64, including 0 when the run is an exact multiple of 64. The
// range check precedes the lookup because 64 would already index past the table. A colour other
// than fax_white takes the black table.
fax_code fax_terminating_code(fax_colour colour, uint32_t run) {
  if (run > 63) program_error("fax_terminating_code: run above 63");
  return colour == fax_white ? white_terminating[run] : black_terminating[run];
}

// Takes the make-up part alone, not the whole run. Without the multiple check a run of 100 would
// quietly give the code for 64, and without the lower bound a run of 0 would make the unsigned
// index wrap.
fax_code fax_makeup_code(fax_colour colour, uint32_t run) {
  if (run < 64 || run > fax_longest_makeup || run % 64 != 0) program_error("fax_makeup_code: not a make-up run");
  // Run 64 gives index 0 and 1728 gives 26, the last entry of the colour tables. From 1792, index
  // 27, the shared table takes over at its entry 0, and 2560 gives index 39, its last entry 12.
  uint32_t index = run / 64 - 1;
  if (index >= 27) return extended_makeup[index - 27];
  return colour == fax_white ? white_makeup[index] : black_makeup[index];
}

}  // namespace tavrin
