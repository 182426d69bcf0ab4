// tavrin_sign_executable <executable> <private key file> [<output>]: fills
// the executable's signature field (the 256 bytes after its marker) with
// rsa_sign_32 of the executable's digest (foundation/crypto/
// executable_signature.h). The key file holds a key_pair_block (1812 bytes,
// foundation/crypto/public_key.h); it is the makers' secret and is never
// part of the sources. Writes in place unless an output is given.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/crypto/builtin_keys.h"
#include "foundation/crypto/executable_signature.h"
#include "foundation/crypto/public_key.h"

namespace {

// A file that cannot be opened gives an empty vector and no error; for the key file, the size
// check in main then reports it.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream input(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

// Reads seven 256-byte numbers; the two lists must stay in step. Bytes 256 to 259, and those from
// 1540 + 256 = 1796 on, are not used.
tavrin::private_key private_key_from_block(const uint8_t* block) {
  tavrin::private_key key{};
  const size_t offsets[] = {0, 260, 516, 772, 1028, 1284, 1540};
  tavrin::bignum* parts[] = {&key.n, &key.d, &key.p, &key.q, &key.d_p, &key.d_q, &key.q_inv};
  for (size_t i = 0; i < 7; ++i) tavrin::bignum_set_bytes(256, block + offsets[i], *parts[i]);
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <executable> <private key file> [<output>]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> file = read_file(argv[1]);
  std::vector<uint8_t> block = read_file(argv[2]);
  if (block.size() != tavrin::key_pair_block_size) {
    std::fprintf(stderr, "%s: %s is not a key pair block\n", argv[0], argv[2]);
    return 1;
  }
  tavrin::private_key key = private_key_from_block(block.data());
  // Has to follow the line above, since it overwrites the bytes the key is built from.
  std::memset(block.data(), 0, block.size());
  uint8_t marker[tavrin::executable_marker_size];
  tavrin::executable_marker(marker);
  // Checked before narrowing: a file of 2^32 + 10 bytes would otherwise be treated as 10 bytes
  // long.
  if (file.size() > UINT32_MAX) {
    std::fprintf(stderr, "%s: %s is too large\n", argv[0], argv[1]);
    return 1;
  }
  uint32_t length = uint32_t(file.size());
  int64_t offset = tavrin::find_executable_signature(length, file.data(), sizeof marker, marker);
  if (offset < 0) {
    std::fprintf(stderr, "%s: %s has no signature field\n", argv[0], argv[1]);
    return 1;
  }
  uint8_t digest[32];
  tavrin::executable_digest(length, file.data(), uint32_t(offset), sizeof marker, digest);
  tavrin::bignum signature;
  if (tavrin::rsa_sign_32(digest, signature, key) != 0) {
    std::fprintf(stderr, "%s: signing failed (bad key?)\n", argv[0]);
    return 1;
  }
  // offset is where the marker starts, so the signature goes right behind it, and the file keeps
  // its length.
  tavrin::bignum_to_bytes(signature, tavrin::executable_signature_size,
                          file.data() + offset + sizeof marker);
  const char* output = argc == 4 ? argv[3] : argv[1];
  // Opening truncates the target, which may be the input itself. The checks above come first, so a
  // failure there leaves it untouched.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  // Closing flushes the buffered bytes, so a late write error such as a full disk is seen by the
  // test below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output);
    return 1;
  }
  return 0;
}
