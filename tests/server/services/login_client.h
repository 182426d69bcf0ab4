// tests/server/services/login_client.h: the client's side of the login, as a
// script: an account key pair, the jobs a client sends and the reading of
// the server's challenge. Used by the login tests and the login benchmark.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/key_generation.h"
#include "foundation/crypto/public_key.h"
#include "foundation/crypto/signature.h"

namespace tavrin::test {

// What a client keeps of its account. key_bytes is the public key as sent, a 256-byte modulus and
// a 4-byte exponent, and sig is the signature computed from exactly those 260 bytes; changing one
// without the other breaks the pair.
struct client_account {
  public_key pub{};
  private_key priv{};
  uint8_t key_bytes[260]{};
  uint8_t sig[16]{};
};

// A fresh key pair (heap: the key records are large).
inline std::unique_ptr<client_account> make_client_account(uint32_t bits = 1024) {
  auto a = std::make_unique<client_account>();
  generate_key_pair(bits, a->pub, a->priv);
  // The modulus takes 256 bytes whatever the key size; a 1024-bit one needs only 128 of them.
  bignum_to_bytes(a->pub.n, 256, a->key_bytes);
  put_u32le(a->key_bytes + 256, a->pub.e);
  signature s;
  compute_signature_of_pair(a->key_bytes, s);
  std::memcpy(a->sig, s.bytes, 16);
  return a;
}

// The 22 bytes are the type, a 16-bit version and the account's signature. Version and type are
// parameters so that a test can send other values.
inline std::vector<uint8_t> client_login_job(const uint8_t sig[16], uint32_t version = 305,
                                             uint32_t type = 2000010) {
  std::vector<uint8_t> job(22);
  put_u32le(job.data(), type);
  put_u16le(job.data() + 4, uint16_t(version));
  std::memcpy(job.data() + 6, sig, 16);
  return job;
}

// The 269 bytes are the type (4), the public key (260), the profile (4) and the gender (1).
inline std::vector<uint8_t> public_key_job(const client_account& a, uint32_t profile = 0x1234,
                                           uint8_t gender = 1) {
  std::vector<uint8_t> job(269);
  put_u32le(job.data(), 2000030);
  std::memcpy(job.data() + 4, a.key_bytes, 260);
  put_u32le(job.data() + 264, profile);
  job[268] = gender;
  return job;
}

// The secret of a CHALLENGE, deciphered with the account's private key.
inline bool read_challenge_secret(const client_account& a, const std::vector<uint8_t>& challenge,
                                  uint8_t secret[32]) {
  // A job of another size or type is refused before anything is deciphered, and `secret` is then
  // left untouched.
  if (challenge.size() != 318 || get_u32le(challenge.data()) != 2000040) return false;
  auto c = std::make_unique<bignum>();
  auto m = std::make_unique<bignum>();
  bignum_set_bytes(256, challenge.data() + 4, *c);
  if (rsa_private_op(*c, *m, a.priv) != 0) return false;
  unpad_key_block(*m, a.priv, secret);
  return true;
}

struct response_fields {
  std::u16string name = u"Anna";
  std::string path;
  uint8_t new_token[16] = {1};
  uint8_t token_number = 255;
  uint8_t application = 1;
  uint8_t serial[16] = {0x5E};
  uint8_t server_address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  std::string host = "127.0.0.1";
  uint16_t port = 13000;
  uint8_t admin_codes[128] = {};
  uint8_t home_servers[32] = {};
  uint32_t voice_volume = 7;
  uint16_t build = 119;
};

// Lays the fields out at fixed offsets in a zeroed job, so whatever is not written, including the
// rest of a short text, is zero.
inline std::vector<uint8_t> response_job(const response_fields& f) {
  std::vector<uint8_t> job(592);
  uint8_t* p = job.data();
  put_u32le(p, 2000050);
  // At most 24 units are written, bytes 4 to 51, so a longer name is cut and cannot run into the
  // path at 52.
  for (size_t i = 0; i < f.name.size() && i < 24; ++i) put_u16le(p + 4 + 2 * i, f.name[i]);
  std::memcpy(p + 52, f.path.data(), std::min<size_t>(f.path.size(), 16));
  std::memcpy(p + 68, f.new_token, 16);
  p[84] = f.token_number;
  p[85] = 2;
  p[87] = 1;
  put_u32le(p + 88, 77);
  // The host has 256 bytes, 92 to 347; copying at most 255 leaves a terminating zero before the
  // port.
  std::memcpy(p + 92, f.host.data(), std::min<size_t>(f.host.size(), 255));
  put_u16le(p + 348, f.port);
  std::memcpy(p + 350, f.server_address, 16);
  std::memcpy(p + 368, f.serial, 16);
  put_u32le(p + 384, f.voice_volume);
  std::memcpy(p + 388, f.admin_codes, 128);
  std::memcpy(p + 524, "PC-1", 4);
  std::memcpy(p + 540, "user", 4);
  std::memcpy(p + 556, f.home_servers, 32);
  p[588] = f.application;
  put_u16le(p + 590, f.build);
  return job;
}

}  // namespace tavrin::test
