#include "foundation/crypto/builtin_keys.h"

#include "foundation/program_error.h"

namespace tavrin {

const char executable_public_key_text[builtin_key_digits + 1] =
    "E070F2B86D3D83FE9B583BF8F670F7C2D6C093B9BBEB9DE04A84FEDF3CFCD4B7"
    "60BD502D2F6C5F8F500E3DE0CC7EEC174EBF72E91F9E6EC163763E88BC3121A2"
    "66D4105EE543E68EF4B0B8DC7B5FD3E1784D4AF25FB47D5BF0B5F89CEEC33329"
    "84D25AF7E38263FE1C066C4681AD2894BA115672C9CA41EC7C6A757D8CEAA011"
    "47D11F68B195121F217FA5523DE898946EB5AD624F3203DFB0F5CFAD63BA4B30"
    "1F90DDA3D0271B3D00EEF72E2801FB6068A90B59FA501D2FB101A98A751BC6C3"
    "55A5DA13AE1C26866946B5E5AE0A61C236AF3BB931098FD82B4CF47FC6A74CF7"
    "E1480A7C05541BB0DA870F031A29D9FAC6819315E2FDA6E1F2AA03FCD9DA1A19";

const char log_public_key_text[builtin_key_digits + 1] =
    "C9D348819D93D7DB4E3B1B0C1E006B6C54EF1D7F414302711BF6FC3220E1B7C9"
    "A6A515B9DD5574CF5B4FFDA15D7B00387DB03E294A6D5C969B442671F572D2B3"
    "823F9CCB1622E71DA3AB7E497612CF5B658C1043C3A2011D05A4BD6D3B7E4882"
    "10E41D8538E3BB48CAFA2AF9A6C3368B920A012F11DDA23441A2E77495058517"
    "2F9748265132285C03F60EFB6EED8EF17D11FE71A04FF10093590A23BDFB0F9B"
    "372844040FD1232B76C97EEC1D6AAAE97ECA6DF4E4A434B0AC50C5D637FC93AC"
    "3F84CB80B7DDDCA3E8A3E4C0E291927667088066D3847123F875CE24FE9A6341"
    "004E291200C1D234B4E519FEBDC5377423FD07172BB8DDBDBAB7E3F5BEFDDB4D";

void builtin_public_key(const char* text, public_key& out) {
  if (bignum_from_hex(text, builtin_key_digits, out.n) != 0)
    program_error("builtin_public_key: bad key text");
  out.e = builtin_key_exponent;
}

// The signature field of this executable, filled by the signing tool. It is
// kept in writable data with external linkage and read through a volatile
// pointer, so that the compiler keeps it and never copies the marker's bytes
// elsewhere.
[[gnu::used]] uint8_t executable_signature_field[executable_marker_size + 256] = {
    0x89, 'T', 'V', 'S', 'I', 'G', '\r', '\n'};

void executable_marker(uint8_t out[executable_marker_size]) {
  const volatile uint8_t* field = executable_signature_field;
  for (uint32_t i = 0; i < executable_marker_size; ++i) out[i] = field[i];
}

}  // namespace tavrin
