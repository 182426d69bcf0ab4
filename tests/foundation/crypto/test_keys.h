// Test helpers: a fixed 1536-bit key pair whose private numbers are derived
// from its two primes with GMP, so that tests need no key generation and the
// derivation is checked independently of ours.
#pragma once
#include <cstring>

#include "foundation/crypto/public_key.h"
#include "tests/foundation/crypto/bignum_gmp.h"

namespace tavrin::testing {

struct key_pair {
  public_key public_part;
  private_key private_part;
};

inline void derive_key_pair(const mpz& p, const mpz& q, uint32_t e, key_pair& out) {
  std::memset(&out, 0, sizeof out);
  mpz n, p1, q1, phi, d, d_p, d_q, q_inv, ge;
  mpz_mul(n, p, q);
  mpz_sub_ui(p1, p, 1);
  mpz_sub_ui(q1, q, 1);
  mpz_mul(phi, p1, q1);
  mpz_set_ui(ge, e);
  mpz_invert(d, ge, phi);
  mpz_mod(d_p, d, p1);
  mpz_mod(d_q, d, q1);
  mpz_invert(q_inv, q, p);
  private_key& k = out.private_part;
  from_mpz(n, k.n);
  from_mpz(d, k.d);
  from_mpz(p, k.p);
  from_mpz(q, k.q);
  from_mpz(d_p, k.d_p);
  from_mpz(d_q, k.d_q);
  from_mpz(q_inv, k.q_inv);
  out.public_part.n = k.n;
  out.public_part.e = e;
}

inline const key_pair& fixed_key_pair() {
  static const key_pair pair = [] {
    mpz p, q;
    mpz_set_str(p,
                 "DE2FFCB2D30BB02DB62CFCDB709F24BFDBD637511FBA35AB30E84311B3514B00027FDCEBB77612EC"
                 "F8A43068D41C26F03124395F3EA6647DC24ABA4E44A368B55C47C6D92E6938E20C898751860FDF1A"
                 "F203FBE596352106CF6125F7ECF23903",
                 16);
    mpz_set_str(q,
                 "DA3900EFE904C1C88813DEB454E5002084CF51A642F414A394BA383CFD2DE18A9F1DFB347C5A63BD"
                 "42A1A55EBE64150B6322BF3F968335D5AFAA19E6C4EC7F80E0C60A15375A1D2EE81713DF582B42B0"
                 "C273AB61FAE7329875613DD77888D0C1",
                 16);
    key_pair result;
    derive_key_pair(p, q, 65537, result);
    return result;
  }();
  return pair;
}

}  // namespace tavrin::testing
