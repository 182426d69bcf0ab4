// tests/foundation/crypto/crypto_oracle.h: helpers shared by the crypto
// tests: hex text, seeded random bytes, and OpenSSL as the reference.
#pragma once
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tavrin::test {

inline std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Digest of OpenSSL's implementation, e.g. openssl_digest(EVP_sha256(), ...).
inline std::vector<uint8_t> openssl_digest(const EVP_MD* md, const void* data, size_t n) {
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EVP_Digest(data, n, out.data(), &len, md, nullptr);
  return out;
}

}  // namespace tavrin::test
