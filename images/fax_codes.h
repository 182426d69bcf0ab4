// images/fax_codes.h: the code tables of CCITT fax coding (ITU-T T.4 and
// T.6) shared by the TIFF writer and reader: the white and black run-length
// codes (terminating codes for 0..63, make-up codes for multiples of 64 up
// to 1728, and the extended make-up codes 1792..2560 that both colours
// share), the two-dimensional mode codes and the end-of-facsimile-block.
#pragma once
#include <cstdint>

namespace tavrin {

struct fax_code {
  uint16_t bits = 0;   // the code, right-aligned, first bit most significant
  uint8_t length = 0;  // in bits
};

// Parses a text of '0' and '1' characters at compile time.
constexpr fax_code fax_code_of(const char* text) {
  fax_code code;
  for (const char* c = text; *c; ++c) {
    code.bits = uint16_t((code.bits << 1) | (*c == '1' ? 1 : 0));
    ++code.length;
  }
  return code;
}

enum fax_colour : uint8_t { fax_white = 0, fax_black = 1 };

constexpr uint32_t fax_longest_makeup = 2560;

// Terminating code of a run of 0..63 pixels.
fax_code fax_terminating_code(fax_colour colour, uint32_t run);
// Make-up code of a run of 64..2560 pixels, a multiple of 64.
fax_code fax_makeup_code(fax_colour colour, uint32_t run);

// Two-dimensional mode codes.
constexpr fax_code fax_pass_code = fax_code_of("0001");
constexpr fax_code fax_horizontal_code = fax_code_of("001");
// Vertical mode for a1 - b1 = -3..3, at index a1 - b1 + 3.
constexpr fax_code fax_vertical_codes[7] = {fax_code_of("0000010"), fax_code_of("000010"), fax_code_of("010"),
                                            fax_code_of("1"),       fax_code_of("011"),    fax_code_of("000011"),
                                            fax_code_of("0000011")};
// End of facsimile block: two end-of-line codes.
constexpr const char* fax_eofb_text = "000000000001000000000001";

}  // namespace tavrin
