// foundation/crypto/builtin_keys.h: the public keys and the marker built into
// the program.
//
// Two RSA public keys, each 512 hexadecimal digits (a 2048-bit modulus, most
// significant digit first) used with e = 65537: one verifies signed
// executables (executable_signature.h), the other enciphers the session key of
// the log fetch. Their private halves belong to the makers' signing tool and
// are not part of the program.
//
// The executable carries one signature field: the 8-byte marker followed by
// 256 bytes that the signing tool fills. The marker's bytes appear nowhere else
// in the program, so the field is the last occurrence a search can find; the
// marker is read back from the field at run time. Any thread may call these.
#pragma once
#include <cstdint>

#include "foundation/crypto/public_key.h"

namespace tavrin {

constexpr uint32_t builtin_key_digits = 512;
constexpr uint32_t builtin_key_exponent = 65537;
constexpr uint32_t executable_marker_size = 8;

extern const char executable_public_key_text[builtin_key_digits + 1];
extern const char log_public_key_text[builtin_key_digits + 1];

// Parses one of the texts above into a key with e = 65537.
void builtin_public_key(const char* text, public_key& out);

// The marker that precedes the signature field of a signed executable.
void executable_marker(uint8_t out[executable_marker_size]);

}  // namespace tavrin
